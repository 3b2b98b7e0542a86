/*
 * Checks which settings program is started, and with which page argument, for a desktop name, a
 * set of installed programs and a permission or the shortcut page. Each case builds a fresh folder
 * of shell scripts that becomes the whole PATH, calls the opener, then reads back what the chosen
 * script recorded. The scripts run as separate processes, so the tests poll for the record before
 * comparing it. PATH belongs to the whole process, so the cases run one after another and each
 * fake lives until its case has been checked.
 */
#include "platform/linux/DesktopSettingsOpener.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// A PATH of the test's own, holding stand-ins for the settings programs that write the
// arguments they were started with, one to a line.
class FakeSettingsPrograms {
public:
    explicit FakeSettingsPrograms(const QStringList& programs)
        : m_oldPath(qgetenv("PATH"))
    {
        for (const QString& program : programs) {
            QFile script(m_folder.filePath(program));
            script.open(QIODevice::WriteOnly);
            const QString record = m_folder.filePath(program + QStringLiteral(".argv"));
            // The arguments go to a ".part" file that is then renamed, so a polling reader finds
            // either no record or a complete one. mv needs its absolute path because the PATH the
            // script inherits holds only the test's folder.
            script.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"%1.part\"\n"
                                        "/bin/mv \"%1.part\" \"%1\"\n")
                             .arg(record)
                             .toUtf8());
            // Closing flushes the script and drops the write handle; Linux refuses to execute a
            // file that is still open for writing.
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        // Replaces PATH instead of extending it, so settings programs really installed on the
        // machine can't be found and an empty list means none is available.
        qputenv("PATH", QFile::encodeName(m_folder.path()));
    }
    ~FakeSettingsPrograms() { qputenv("PATH", m_oldPath); }

    // The arguments the program got; none until it ran.
    std::optional<QStringList> argumentsOf(const QString& program) const
    {
        QFile file(m_folder.filePath(program + QStringLiteral(".argv")));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // The newline after the last argument would otherwise add an empty entry. A program
        // started without arguments gives an empty list, which differs from the nullopt of one
        // that never ran; the screenCapture row relies on this.
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_folder;
    QByteArray m_oldPath;
};

} // namespace

TEST(DesktopSettingsOpener, EachDesktopOpensItsOwnSettingsOnThePermissionsPage)
{
    const QString gnome = QStringLiteral("gnome-control-center");
    const QString kde = QStringLiteral("systemsettings");
    // GNOME and KDE accept only their own program, even when the other is installed. XFCE and an
    // empty name take what is there: systemsettings when it is alone, gnome-control-center when
    // both are present.
    const struct {
        const char* desktop;
        QStringList installed;
        SystemPermission permission;
        QString program; // empty: nothing opens
        QStringList arguments;
    } cases[] = {
        {"GNOME", {gnome, kde}, SystemPermission::microphone, gnome, {QStringLiteral("sound")}},
        {"ubuntu:GNOME", {gnome}, SystemPermission::accessibility, gnome, {QStringLiteral("universal-access")}},
        {"GNOME", {gnome}, SystemPermission::screenCapture, gnome, {}},
        {"KDE", {gnome, kde}, SystemPermission::microphone, kde, {QStringLiteral("kcm_pulseaudio")}},
        {"KDE", {kde}, SystemPermission::accessibility, kde, {QStringLiteral("kcm_access")}},
        {"XFCE", {kde}, SystemPermission::microphone, kde, {QStringLiteral("kcm_pulseaudio")}},
        {"", {gnome, kde}, SystemPermission::microphone, gnome, {QStringLiteral("sound")}},
        // The desktop's own settings are missing: nothing opens, the guidance names the page.
        {"KDE", {gnome}, SystemPermission::microphone, QString(), {}},
        {"GNOME", {}, SystemPermission::microphone, QString(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QString::fromUtf8(c.desktop), SystemPermissions::rawValue(c.permission)).toStdString());
        FakeSettingsPrograms programs(c.installed);
        DesktopSettingsOpener opener {QString::fromUtf8(c.desktop)};
        const bool opened = opener.open(c.permission);
        EXPECT_EQ(opened, !c.program.isEmpty());
        if (c.program.isEmpty())
            continue;
        // ASSERT leaves the whole test on a timeout, which keeps the next line from dereferencing
        // an empty optional.
        ASSERT_TRUE(waitUntil([&] { return programs.argumentsOf(c.program).has_value(); }));
        EXPECT_EQ(*programs.argumentsOf(c.program), c.arguments);
        for (const QString& other : c.installed) {
            if (other != c.program) {
                EXPECT_FALSE(programs.argumentsOf(other));
            }
        }
    }
}

TEST(DesktopSettingsOpener, TheShortcutSettingsOpenOnEachDesktopsKeyboardPage)
{
    const QString gnome = QStringLiteral("gnome-control-center");
    const QString kde = QStringLiteral("systemsettings");
    const struct {
        const char* desktop;
        QStringList installed;
        QString program; // empty: nothing opens
        QStringList arguments;
    } cases[] = {
        {"KDE", {gnome, kde}, kde, {QStringLiteral("kcm_keys")}},
        {"ubuntu:GNOME", {gnome, kde}, gnome, {QStringLiteral("keyboard")}},
        {"KDE", {gnome}, QString(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        FakeSettingsPrograms programs(c.installed);
        DesktopSettingsOpener opener {QString::fromUtf8(c.desktop)};
        // Stays empty if the callback is never called, and an empty optional equals neither true
        // nor false. It is compared without waiting, so the answer has to arrive before
        // openShortcuts returns.
        std::optional<bool> opened;
        opener.openShortcuts([&](bool answer) { opened = answer; });
        EXPECT_EQ(opened, !c.program.isEmpty());
        if (c.program.isEmpty())
            continue;
        ASSERT_TRUE(waitUntil([&] { return programs.argumentsOf(c.program).has_value(); }));
        EXPECT_EQ(*programs.argumentsOf(c.program), c.arguments);
    }
}
