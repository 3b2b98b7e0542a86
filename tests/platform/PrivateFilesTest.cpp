#include "platform/PrivateFiles.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

TEST(PrivateFiles, CreatedFoldersAndFilesArePrivate)
{
    TempDataRoot root;
    const QString folder = root.filePath(QStringLiteral("a/b/c"));
    ASSERT_TRUE(PrivateFiles::ensureFolder(folder));
    EXPECT_EQ(TempDataRoot::mode(root.filePath(QStringLiteral("a"))), 0700);
    EXPECT_EQ(TempDataRoot::mode(folder), 0700);

    const QString atomic = folder + QStringLiteral("/x.json");
    ASSERT_TRUE(PrivateFiles::writeAtomically(atomic, "one"));
    ASSERT_TRUE(PrivateFiles::writeAtomically(atomic, "two"));
    EXPECT_EQ(TempDataRoot::readFile(atomic), "two");
    EXPECT_EQ(TempDataRoot::mode(atomic), 0600);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);

    const QString appended = folder + QStringLiteral("/y.log");
    ASSERT_TRUE(PrivateFiles::append(appended, "a\n"));
    ASSERT_TRUE(PrivateFiles::append(appended, "b\n"));
    EXPECT_EQ(TempDataRoot::readFile(appended), "a\nb\n");
    EXPECT_EQ(TempDataRoot::mode(appended), 0600);
}

TEST(PrivateFiles, FailuresAreReported)
{
    TempDataRoot root;
    const QString file = root.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(PrivateFiles::writeAtomically(file, "x"));
    QString error;
    EXPECT_FALSE(PrivateFiles::ensureFolder(file + QStringLiteral("/sub"), &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(PrivateFiles::writeAtomically(file + QStringLiteral("/sub/f"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}
