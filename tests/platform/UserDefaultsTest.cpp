#include "platform/linux/SettingsUserDefaults.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "support/TempDataRoot.h"

#include "platform/DataFolderLock.h"
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>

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

namespace {
// A regular file that belongs to someone else: made and handed over when the test runs as
// root, a file of root's otherwise.
QString othersFile(const TempDataRoot& root, const QByteArray& text)
{
    if (::geteuid() != 0)
        return QStringLiteral("/etc/passwd");
    const QString path = root.filePath(QStringLiteral("others.conf"));
    EXPECT_TRUE(PrivateFiles::writeAtomically(path, text));
    EXPECT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    return path;
}
} // namespace

// Whatever sits at the settings' place that is not a sane regular file or a link to one of
// the user's own goes aside before QSettings reads it; such a link's target is neither read
// nor written.
TEST(UserDefaults, OddSettingsFileIsKeptAsideAndNeverWrittenThrough)
{
    enum class Kind { Fifo, Folder, LinkToOthersFile, LinkToFolder, DanglingLink, LinkToDevice, Huge, Garbled };
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"fifo", Kind::Fifo},
        {"folder", Kind::Folder},
        {"link to another user's file", Kind::LinkToOthersFile},
        {"link to a folder", Kind::LinkToFolder},
        {"dangling link", Kind::DanglingLink},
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
        QString linkTarget;
        switch (c.kind) {
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
            break;
        case Kind::Folder:
            ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside")));
            break;
        case Kind::LinkToOthersFile:
            linkTarget = othersFile(root, targetText);
            break;
        case Kind::LinkToFolder:
            linkTarget = root.filePath(QStringLiteral("a-folder"));
            ASSERT_TRUE(QDir().mkpath(linkTarget));
            break;
        case Kind::DanglingLink:
            linkTarget = root.filePath(QStringLiteral("missing.conf"));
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
        const QByteArray targetTextBefore = c.kind == Kind::LinkToOthersFile ? TempDataRoot::readFile(linkTarget) : QByteArray();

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
        if (c.kind == Kind::LinkToOthersFile) {
            EXPECT_EQ(TempDataRoot::readFile(linkTarget), targetTextBefore);
            EXPECT_EQ(defaults->stringValue(QStringLiteral("Orvane.interfaceLanguage")), std::nullopt);
        }
        if (c.kind == Kind::Folder) {
            EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + aside.first() + QStringLiteral("/inside")).isDir());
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

// A dotfile manager's link to a file of the user's own stays: the settings are read from
// its file, and each save replaces that file whole (a new inode, never a half-written one)
// while the link keeps pointing at it.
TEST(UserDefaults, LinkToAFileOfTheUsersOwnIsReadAndItsFileReplaced)
{
    TempDataRoot root;
    const QString folder = root.filePath(QStringLiteral("config/Orvane"));
    ASSERT_TRUE(PrivateFiles::ensureFolder(folder));
    const QString file = folder + QStringLiteral("/Orvane.conf");
    const QString target = root.filePath(QStringLiteral("dotfiles/Orvane.conf"));
    ASSERT_TRUE(PrivateFiles::ensureFolder(root.filePath(QStringLiteral("dotfiles"))));
    ASSERT_TRUE(PrivateFiles::writeAtomically(target, "[General]\nOrvane.interfaceLanguage=english\n"));
    // Relative, as dotfile managers often make them.
    ASSERT_TRUE(QFile::link(QStringLiteral("../../dotfiles/Orvane.conf"), file));
    const Entry targetBefore = entryAt(target);

    {
        auto defaults = openWithin(file, std::chrono::seconds(20));
        ASSERT_TRUE(defaults);
        EXPECT_EQ(defaults->stringValue(QStringLiteral("Orvane.interfaceLanguage")), QStringLiteral("english"));
        defaults->setValue(QStringLiteral("Orvane.hotKey"), QStringLiteral("F5"));
        EXPECT_TRUE(defaults->keptAside().isEmpty());
    }
    EXPECT_TRUE(keptAsideFiles(file).isEmpty());
    EXPECT_EQ(entryAt(file).type, mode_t(S_IFLNK));
    EXPECT_EQ(QFileInfo(file).symLinkTarget(), QFileInfo(target).absoluteFilePath());
    const Entry targetAfter = entryAt(target);
    EXPECT_EQ(targetAfter.type, mode_t(S_IFREG));
    EXPECT_NE(targetAfter.inode, targetBefore.inode) << "the file was rewritten in place";
    EXPECT_EQ(TempDataRoot::mode(target), 0600);
    const QStringList besideTarget = QDir(root.filePath(QStringLiteral("dotfiles"))).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(besideTarget, QStringList {QStringLiteral("Orvane.conf")}) << "no temporary left beside the file";

    SettingsUserDefaults reloaded(file);
    EXPECT_EQ(reloaded.stringValue(QStringLiteral("Orvane.interfaceLanguage")), QStringLiteral("english"));
    EXPECT_EQ(reloaded.stringValue(QStringLiteral("Orvane.hotKey")), QStringLiteral("F5"));
}

// A link put in place while the program runs that is not the user's own is not written
// through either, and the settings read before survive the save.
TEST(UserDefaults, LinkAppearingWhileRunningIsNotWrittenThrough)
{
    TempDataRoot root;
    const QString file = root.filePath(QStringLiteral("config/Orvane/Orvane.conf"));
    SettingsUserDefaults defaults(file);
    defaults.setValue(QStringLiteral("Orvane.first"), QStringLiteral("one"));

    const QString target = othersFile(root, "unrelated");
    const QByteArray targetText = TempDataRoot::readFile(target);
    const Entry targetBefore = entryAt(target);
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::link(target, file));
    defaults.setValue(QStringLiteral("Orvane.second"), QStringLiteral("two"));

    EXPECT_EQ(TempDataRoot::readFile(target), targetText);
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

// QLockFile counts an empty lock, or one naming another host, as held until it is 30 s old.
// A killed save leaves such a lock; the next start neither waits for it while opening and
// reading nor at its saves. Once the data folder is ours no other copy can be saving: the
// lock and the temporaries go and the save lands. Until then, and whenever a live process
// here names itself in the lock, the save waits in memory for the next one.
TEST(UserDefaults, StaleSettingsLockNeverHoldsAStartOrASave)
{
    QProcess liveHolder;
    liveHolder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(liveHolder.waitForStarted(5000));
    const QByteArray here = QSysInfo::machineHostName().toUtf8();
    const struct {
        const char* name;
        QByteArray lock;
        bool folderHeldAtStart;
        bool removable;
    } cases[] {
        {"empty lock", "", true, true},
        {"lock naming another host", "4242\nOrvane\nanother-host\n", true, true},
        {"empty lock, data folder taken after the start", "", false, true},
        {"live process of this host", QByteArray::number(liveHolder.processId()) + "\nsleep\n" + here + "\n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataRoot root;
        const QString folder = root.filePath(QStringLiteral("config/Orvane"));
        ASSERT_TRUE(PrivateFiles::ensureFolder(folder));
        const QString file = folder + QStringLiteral("/Orvane.conf");
        const QString lockPath = file + QStringLiteral(".lock");
        const QString temporary = file + QStringLiteral(".Qx7k2P");
        ASSERT_TRUE(PrivateFiles::writeAtomically(file, "[General]\nOrvane.a=1\n"));
        ASSERT_TRUE(PrivateFiles::writeAtomically(temporary, "half a save"));
        ASSERT_TRUE(PrivateFiles::writeAtomically(lockPath, c.lock));
        std::optional<DataFolderLock> dataFolder;
        if (c.folderHeldAtStart) {
            dataFolder.emplace(root.orvaneFolder(), std::chrono::milliseconds(0));
            ASSERT_TRUE(dataFolder->held());
        }

        QElapsedTimer clock;
        clock.start();
        auto defaults = openWithin(file, std::chrono::seconds(40));
        ASSERT_TRUE(defaults);
        EXPECT_EQ(defaults->stringValue(QStringLiteral("Orvane.a")), QStringLiteral("1"));
        // A generous bound: the point is not waiting for the 30 s lock.
        EXPECT_LT(clock.elapsed(), 1000) << "opening and the first read waited";

        clock.restart();
        defaults->setValue(QStringLiteral("Orvane.b"), 2);
        EXPECT_LT(clock.elapsed(), 1000) << "the save waited";
        if (!c.folderHeldAtStart) {
            EXPECT_TRUE(defaults->hasUnsavedChanges());
            EXPECT_FALSE(TempDataRoot::readFile(file).contains("Orvane.b"));
            dataFolder.emplace(root.orvaneFolder(), std::chrono::milliseconds(0));
            ASSERT_TRUE(dataFolder->held());
            clock.restart();
            defaults->setValue(QStringLiteral("Orvane.c"), 3);
            EXPECT_LT(clock.elapsed(), 1000) << "the save waited";
        }
        EXPECT_EQ(TempDataRoot::readFile(file).contains("Orvane.b=2"), c.removable);
        EXPECT_EQ(defaults->hasUnsavedChanges(), !c.removable);
        EXPECT_EQ(QFileInfo::exists(temporary), !c.removable);
        if (c.removable) {
            EXPECT_FALSE(QFileInfo::exists(lockPath));
            EXPECT_EQ(SettingsUserDefaults(file).value(QStringLiteral("Orvane.b")).toInt(), 2);
        } else {
            EXPECT_EQ(TempDataRoot::readFile(lockPath), c.lock) << "a save under way was broken into";
            EXPECT_EQ(defaults->value(QStringLiteral("Orvane.b")).toInt(), 2);
        }
        // The copy in memory is what the program sees and saves at the end, lock or not.
        clock.restart();
        defaults.reset();
        EXPECT_LT(clock.elapsed(), 1000) << "the end waited";
    }
    liveHolder.kill();
    liveHolder.waitForFinished(5000);
}
