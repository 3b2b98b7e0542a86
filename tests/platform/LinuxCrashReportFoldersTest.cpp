/*
 * Checks which crash report file names count as this user's reports of this program; the names are
 * plain strings, and no report file is created.
 */
#include "platform/linux/LinuxCrashReportFolders.h"

#include <gtest/gtest.h>

TEST(LinuxCrashReportFolders, RecognisesThisUsersReportsOfThisProgram)
{
    // The path is matched in two ways: core names carry its last part, "orvane", and .crash names
    // carry the whole path with slashes as underscores. Both carry the user id, here 1000.
    const LinuxCrashReportFolders folders(QStringLiteral("/usr/local/bin/orvane"), 1000,
                                          {QStringLiteral("/var/lib/systemd/coredump"), QStringLiteral("/var/crash")});
    EXPECT_EQ(folders.folders(),
              (QStringList {QStringLiteral("/var/lib/systemd/coredump"), QStringLiteral("/var/crash")}));
    struct Case {
        const char* fileName;
        bool own;
    };
    const Case cases[] {
        {"core.orvane.1000.2d1c7a9e0b1f4c3d8e9f.4242.1741327509000000.zst", true},
        {"core.orvane.1000.2d1c7a9e0b1f4c3d8e9f.4242.1741327509000000", true},
        {"_usr_local_bin_orvane.1000.crash", true},
        {"core.orvane.1001.2d1c7a9e0b1f4c3d8e9f.4242.1741327509000000.zst", false},
        {"core.orvane-helper.1000.2d1c.4242.1741327509000000.zst", false},
        {"_usr_bin_orvane.1000.crash", false},
        {"_usr_local_bin_orvane.1000.crash.lock", false},
        {"Orvane-2025-03-07.ips", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(folders.isOwnReport(QString::fromLatin1(c.fileName)), c.own) << c.fileName;

    // The kernel keeps 15 bytes of the process name.
    const LinuxCrashReportFolders longName(QStringLiteral("/opt/orvane-development-build"), 0, {});
    // "orvane-development-build" is cut to "orvane-developm", which is 15 characters. The user id
    // is 0 here, and the empty folder list plays no part in matching a name.
    EXPECT_TRUE(longName.isOwnReport(QStringLiteral("core.orvane-developm.0.b00t.17.1741327509000000.zst")));
}
