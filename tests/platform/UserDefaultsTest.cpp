#include "platform/linux/SettingsUserDefaults.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "support/TempDataRoot.h"

#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
void exerciseDefaults(UserDefaults& defaults)
{
    const QString key = QStringLiteral("Orvane.interfaceLanguage");
    EXPECT_FALSE(defaults.contains(key));
    EXPECT_EQ(defaults.stringValue(key), std::nullopt);
    defaults.setValue(key, QStringLiteral("english"));
    EXPECT_EQ(defaults.stringValue(key), QStringLiteral("english"));
    EXPECT_EQ(defaults.boolValue(key), std::nullopt);
    defaults.setValue(QStringLiteral("Orvane.assistantStreamingEnabled"), false);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("Orvane.assistantStreamingEnabled")), false);
    defaults.remove(key);
    EXPECT_FALSE(defaults.contains(key));
}
} // namespace

TEST(UserDefaults, SimulatedAndSettingsBackedAgree)
{
    SimulatedUserDefaults simulated;
    exerciseDefaults(simulated);

    TempDataRoot root;
    const QString file = root.filePath(QStringLiteral("config/Orvane/Orvane.conf"));
    {
        SettingsUserDefaults settings(file);
        exerciseDefaults(settings);
    }
    EXPECT_EQ(TempDataRoot::mode(file), 0600);
    EXPECT_EQ(TempDataRoot::mode(root.filePath(QStringLiteral("config/Orvane"))), 0700);
    // Keys with dots survive a reload, Booleans read back as Booleans.
    SettingsUserDefaults reloaded(file);
    EXPECT_EQ(reloaded.boolValue(QStringLiteral("Orvane.assistantStreamingEnabled")), false);
}

namespace {

struct Entry {
    bool exists = false;
    ino_t inode = 0;
    mode_t type = 0;
};

Entry entryAt(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, st.st_ino, mode_t(st.st_mode & S_IFMT)};
}

// Builds the defaults on another thread: a constructor that blocks fails the test instead
// of hanging it, and a reader stuck on a FIFO is let go.
std::unique_ptr<SettingsUserDefaults> openWithin(const QString& path, std::chrono::seconds deadline)
{
    std::promise<std::unique_ptr<SettingsUserDefaults>> promise;
    auto result = promise.get_future();
    std::thread worker([&] { promise.set_value(std::make_unique<SettingsUserDefaults>(path)); });
    if (result.wait_for(deadline) != std::future_status::ready) {
        ADD_FAILURE() << "opening the settings did not return";
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    worker.join();
    return result.get();
}

QStringList keptAsideFiles(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.absolutePath())
        .entryList({info.fileName() + QStringLiteral(".unreadable-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

} // namespace

// Whatever sits at the settings' place that is not a sane regular file goes aside before
// QSettings reads it; a link's target is neither read nor written.
TEST(UserDefaults, OddSettingsFileIsKeptAsideAndNeverWrittenThrough)
{
    enum class Kind { Fifo, LinkToFile, LinkToDevice, Huge, Garbled };
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"fifo", Kind::Fifo},
        {"link to a file", Kind::LinkToFile},
        {"link to a device", Kind::LinkToDevice},
        {"200 MB file", Kind::Huge},
        {"garbled text", Kind::Garbled},
    };
    const QByteArray targetText = "[General]\nOrvane.interfaceLanguage=english\n";
    const QByteArray garbled("[General]\nOrvane.kept=yes\n\x01\x02\xff\xfe garbage\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataRoot root;
        const QString folder = root.filePath(QStringLiteral("config/Orvane"));
        ASSERT_TRUE(PrivateFiles::ensureFolder(folder));
        const QString file = folder + QStringLiteral("/Orvane.conf");
        const QString target = root.filePath(QStringLiteral("elsewhere.conf"));
        QString linkTarget;
        switch (c.kind) {
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
            break;
        case Kind::LinkToFile:
            ASSERT_TRUE(PrivateFiles::writeAtomically(target, targetText));
            linkTarget = target;
            break;
        case Kind::LinkToDevice:
            linkTarget = QStringLiteral("/dev/zero");
            break;
        case Kind::Huge: {
            QFile huge(file);
            ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
            ASSERT_TRUE(huge.resize(qint64(200) * 1024 * 1024));
            break;
        }
        case Kind::Garbled:
            ASSERT_TRUE(PrivateFiles::writeAtomically(file, garbled));
            break;
        }
        if (!linkTarget.isEmpty()) {
            ASSERT_TRUE(QFile::link(linkTarget, file));
        }
        const Entry original = entryAt(file);
        const Entry targetBefore = entryAt(linkTarget);

        auto defaults = openWithin(file, std::chrono::seconds(20));
        ASSERT_TRUE(defaults);
        defaults->setValue(QStringLiteral("Orvane.hotKey"), QStringLiteral("F5"));

        // The odd entry itself (same inode) now lives under its kept-aside name.
        const QStringList aside = keptAsideFiles(file);
        ASSERT_EQ(aside.size(), 1) << aside.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(defaults->keptAside(), QStringList {folder + QLatin1Char('/') + aside.first()});
        const Entry moved = entryAt(folder + QLatin1Char('/') + aside.first());
        EXPECT_EQ(moved.inode, original.inode);
        EXPECT_EQ(moved.type, original.type);
        if (!linkTarget.isEmpty()) {
            const Entry targetAfter = entryAt(linkTarget);
            EXPECT_EQ(targetAfter.inode, targetBefore.inode);
            EXPECT_EQ(targetAfter.type, targetBefore.type);
        }
        if (c.kind == Kind::LinkToFile) {
            EXPECT_EQ(TempDataRoot::readFile(target), targetText);
        }
        if (c.kind == Kind::Garbled) {
            EXPECT_EQ(TempDataRoot::readFile(folder + QLatin1Char('/') + aside.first()), garbled);
            EXPECT_EQ(defaults->stringValue(QStringLiteral("Orvane.kept")), QStringLiteral("yes"));
        }

        // A fresh regular file of ours holds the settings, also after a restart.
        EXPECT_EQ(entryAt(file).type, mode_t(S_IFREG));
        EXPECT_EQ(TempDataRoot::mode(file), 0600);
        defaults.reset();
        SettingsUserDefaults reloaded(file);
        EXPECT_EQ(reloaded.stringValue(QStringLiteral("Orvane.hotKey")), QStringLiteral("F5"));
        EXPECT_TRUE(reloaded.keptAside().isEmpty());
        if (c.kind == Kind::Garbled) {
            EXPECT_EQ(reloaded.stringValue(QStringLiteral("Orvane.kept")), QStringLiteral("yes"));
        }
    }
}

// A link put in place while the program runs is not written through either, and the
// settings read before survive the save.
TEST(UserDefaults, LinkAppearingWhileRunningIsNotWrittenThrough)
{
    TempDataRoot root;
    const QString file = root.filePath(QStringLiteral("config/Orvane/Orvane.conf"));
    const QString target = root.filePath(QStringLiteral("elsewhere.conf"));
    SettingsUserDefaults defaults(file);
    defaults.setValue(QStringLiteral("Orvane.first"), QStringLiteral("one"));

    ASSERT_TRUE(PrivateFiles::writeAtomically(target, "unrelated"));
    const Entry targetBefore = entryAt(target);
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::link(target, file));
    defaults.setValue(QStringLiteral("Orvane.second"), QStringLiteral("two"));

    EXPECT_EQ(TempDataRoot::readFile(target), QByteArray("unrelated"));
    EXPECT_EQ(entryAt(target).inode, targetBefore.inode);
    EXPECT_EQ(entryAt(file).type, mode_t(S_IFREG));
    EXPECT_EQ(keptAsideFiles(file).size(), 1);
    SettingsUserDefaults reloaded(file);
    EXPECT_EQ(reloaded.stringValue(QStringLiteral("Orvane.first")), QStringLiteral("one"));
    EXPECT_EQ(reloaded.stringValue(QStringLiteral("Orvane.second")), QStringLiteral("two"));
}

// A killed save leaves its temporary and its lock; both go at the next start, unless a
// live process holds the lock and may be saving right now.
TEST(UserDefaults, LeftoversOfAKilledSaveAreRemovedAtStart)
{
    for (const bool lockHeld : {false, true}) {
        SCOPED_TRACE(lockHeld ? "lock held" : "stale lock");
        TempDataRoot root;
        const QString folder = root.filePath(QStringLiteral("config/Orvane"));
        ASSERT_TRUE(PrivateFiles::ensureFolder(folder));
        const QString file = folder + QStringLiteral("/Orvane.conf");
        ASSERT_TRUE(PrivateFiles::writeAtomically(file, "[General]\nOrvane.a=1\n"));
        ASSERT_TRUE(PrivateFiles::writeAtomically(file + QStringLiteral(".aB3xY9"), "half a save"));
        ASSERT_TRUE(PrivateFiles::writeAtomically(file + QStringLiteral(".notes"), "someone's"));
        std::optional<QLockFile> holder;
        if (lockHeld) {
            holder.emplace(file + QStringLiteral(".lock"));
            ASSERT_TRUE(holder->tryLock(0));
        } else {
            // The lock of a process that is gone.
            ASSERT_TRUE(PrivateFiles::writeAtomically(file + QStringLiteral(".lock"), "999999999\nOrvane\n\n"));
        }

        SettingsUserDefaults defaults(file);
        EXPECT_EQ(QFileInfo::exists(file + QStringLiteral(".aB3xY9")), lockHeld);
        EXPECT_EQ(QFileInfo::exists(file + QStringLiteral(".lock")), lockHeld);
        EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral(".notes")));
        EXPECT_EQ(defaults.stringValue(QStringLiteral("Orvane.a")), QStringLiteral("1"));
    }
}

// A FIFO at the lock's place would block QLockFile's read of it.
TEST(UserDefaults, FifoAtTheLockPlaceIsRemoved)
{
    TempDataRoot root;
    const QString folder = root.filePath(QStringLiteral("config/Orvane"));
    ASSERT_TRUE(PrivateFiles::ensureFolder(folder));
    const QString file = folder + QStringLiteral("/Orvane.conf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(file + QStringLiteral(".lock")).constData(), 0600), 0);
    auto defaults = openWithin(file, std::chrono::seconds(20));
    ASSERT_TRUE(defaults);
    defaults->setValue(QStringLiteral("Orvane.a"), 2);
    EXPECT_EQ(SettingsUserDefaults(file).value(QStringLiteral("Orvane.a")).toInt(), 2);
}
