/*
 * Checks ScreenshotFiles on real files in a temporary data root: merging two URL lists by file
 * content, and deleting listed files without leaving the screenshot folder. The fixture writes
 * small files, passes their URLs to merged() or remove(), and collects the reasons for skipped
 * deletions in a shared trace. The bytes need not be real images, as the tests compare only
 * content, paths and file types.
 */
#include "store/ScreenshotFiles.h"

#include "platform/PrivateFiles.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

namespace {

class ScreenshotFilesTest : public ::testing::Test {
protected:
    ScreenshotFilesTest()
    {
        // This body runs after the members are initialised, so `files` is constructed before its
        // folder exists.
        EXPECT_TRUE(PrivateFiles::ensureFolder(folder()));
    }

    QString folder() const { return root.filePath(QStringLiteral("Screenshots")); }
    QUrl write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = folder() + QLatin1Char('/') + name;
        EXPECT_TRUE(PrivateFiles::writeAtomically(path, bytes));
        return QUrl::fromLocalFile(path);
    }

    // Must stay declared before `files`, whose initialiser calls folder() and so reads this
    // member.
    TempDataRoot root;
    QStringList trace;
    ScreenshotFiles files {folder(), [this](const std::function<QString()>& line) { trace.append(line()); }};
};

TEST_F(ScreenshotFilesTest, MergingListsEachContentOnceInOrder)
{
    const QUrl a = write(QStringLiteral("a.png"), "one");
    const QUrl sameAsA = write(QStringLiteral("b.png"), "one");
    const QUrl c = write(QStringLiteral("c.png"), "two");
    const QUrl missing = QUrl::fromLocalFile(folder() + QStringLiteral("/gone.png"));
    struct Case {
        const char* name;
        QList<QUrl> existing;
        QList<QUrl> added;
        QList<QUrl> merged;
    };
    // The first URL with a given content wins, whatever its name. In the second row c brings
    // "two", b.png brings "one", and a.png is dropped because "one" is already listed.
    const Case cases[] = {
        {"equal bytes across the lists", {a}, {sameAsA, c}, {a, c}},
        {"equal bytes within one list", {}, {c, sameAsA, a}, {c, sameAsA}},
        {"the same path twice", {c}, {c}, {c}},
        // An unreadable file is kept once per distinct path.
        {"an unreadable file", {missing}, {missing, c}, {missing, c}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(files.merged(test.existing, test.added), test.merged);
    }
}

// A deleted file's bytes are forgotten: a new file under its name counts by its own bytes.
TEST_F(ScreenshotFilesTest, ANewFileUnderADeletedNameIsReadAgain)
{
    const QUrl first = write(QStringLiteral("frame.png"), "one");
    const QUrl other = write(QStringLiteral("other.png"), "two");
    // This first merge makes `files` read frame.png as "one". If that outlived the deletion, the
    // last merge would list the new frame.png beside other.png, although both now hold "two".
    ASSERT_EQ(files.merged({first}, {other}).size(), 2);
    files.remove({first});
    ASSERT_FALSE(QFileInfo::exists(first.toLocalFile()));
    const QUrl again = write(QStringLiteral("frame.png"), "two");
    EXPECT_EQ(files.merged({other}, {again}), QList<QUrl>({other}));
}

// Deletion stays inside the screenshot folder, whatever the list holds.
TEST_F(ScreenshotFilesTest, DeletionRemovesOnlyRegularFilesOfTheFolder)
{
    const QString outsideFolder = root.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(PrivateFiles::ensureFolder(outsideFolder));
    const auto writeFile = [](const QString& path) { EXPECT_TRUE(PrivateFiles::writeAtomically(path, "png")); };
    const QString plain = folder() + QStringLiteral("/plain.png");
    const QString outside = outsideFolder + QStringLiteral("/outside.png");
    const QString besideFolder = root.filePath(QStringLiteral("x.png"));
    const QString link = folder() + QStringLiteral("/link.png");
    const QString underLinkedFolder = outsideFolder + QStringLiteral("/deep.png");
    for (const QString& path : {plain, outside, besideFolder, underLinkedFolder})
        writeFile(path);
    // The first argument is the existing target and the second the new link, so link.png sits
    // inside the folder but leads out of it.
    ASSERT_TRUE(QFile::link(outside, link));
    ASSERT_TRUE(QFile::link(outsideFolder, folder() + QStringLiteral("/sub")));

    // Four ways to miss the folder, then one valid file. The second path begins with the folder's
    // name yet resolves to x.png beside it, and the fourth passes through a linked directory.
    // plain.png comes last, so the skipped entries must not stop the loop, and being deleted it
    // leaves no trace line.
    const QStringList listed = {outside, folder() + QStringLiteral("/../x.png"), link,
                                folder() + QStringLiteral("/sub/deep.png"), plain};
    QList<QUrl> urls;
    for (const QString& path : listed)
        urls.append(QUrl::fromLocalFile(path));
    files.remove(urls);

    EXPECT_FALSE(QFileInfo::exists(plain));
    // These are also the targets of the links, so a deletion that followed a link would show here.
    for (const QString& path : {outside, besideFolder, underLinkedFolder})
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    // isSymLink() looks at the link itself, whereas exists() follows it, so this proves that the
    // link was left too.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(folder() + QStringLiteral("/sub")).isSymLink());
    // Each file left in place is named with its reason.
    EXPECT_EQ(trace, QStringList({
        QStringLiteral("screenshotSession delete skipped file=") + outside + QStringLiteral(" reason=outsideFolder"),
        QStringLiteral("screenshotSession delete skipped file=") + folder() + QStringLiteral("/../x.png reason=outsideFolder"),
        QStringLiteral("screenshotSession delete skipped file=") + link + QStringLiteral(" reason=notRegularFile"),
        QStringLiteral("screenshotSession delete skipped file=") + folder() + QStringLiteral("/sub/deep.png reason=outsideFolder"),
    }));
}

TEST_F(ScreenshotFilesTest, WithoutTheFolderNothingIsDeleted)
{
    const QUrl frame = write(QStringLiteral("frame.png"), "one");
    // Nobody creates this folder. The frame lies in a real folder elsewhere, but the expected
    // reason is noFolder, not outsideFolder: a missing folder is reported ahead of the file's
    // place.
    ScreenshotFiles elsewhere(root.filePath(QStringLiteral("missing")),
                              [this](const std::function<QString()>& line) { trace.append(line()); });
    elsewhere.remove({frame});
    EXPECT_TRUE(QFileInfo::exists(frame.toLocalFile()));
    EXPECT_EQ(trace, QStringList({QStringLiteral("screenshotSession delete skipped file=") + frame.toLocalFile()
                                  + QStringLiteral(" reason=noFolder")}));
}

} // namespace
