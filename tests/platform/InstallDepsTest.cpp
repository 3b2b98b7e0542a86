/*
 * Runs the real install-deps script in a temporary folder with fake package tools first on PATH,
 * and judges it by the log those tools leave. runInstallDeps lays out the script, a package list,
 * the fakes and a status table, passes the log and table paths through environment variables, and
 * returns the exit code and the logged calls. The fakes append to the log, so a run needs a fresh
 * TempDataRoot or it would see the calls of an earlier one.
 */
#include "support/TempDataRoot.h"

#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Stand-ins for dpkg-query, apt-get and sudo that record their calls; dpkg-query answers
// from a status table ("name want flag state" lines) the way the real one does, naming
// unknown packages on stderr and failing.
const char* const dpkgQuery = R"(#!/bin/bash
echo "dpkg-query $*" >> "$CALLS"
shift 2
status=0
for p in "$@"; do
  line=$(grep "^$p " "$STATUS_TABLE" || true)
  if [ -z "$line" ]; then echo "dpkg-query: no packages found matching $p" >&2; status=1; else echo "$line"; fi
done
exit $status
)";
// It logs and ends with echo's success, so the script sees its apt-get calls succeed while nothing
// is installed.
const char* const aptGet = "#!/bin/bash\necho \"apt-get $*\" >> \"$CALLS\"\n";
// Runs its arguments under the inherited PATH, so "sudo apt-get install x" reaches the fake
// apt-get and leaves one log line; sudo itself logs nothing.
const char* const sudo = "#!/bin/bash\n\"$@\"\n";

struct Outcome {
    QStringList calls;
    // Stays -1 when the script is killed for running too long.
    int exitCode = -1;
};

Outcome runInstallDeps(const TempDataRoot& root, const QByteArray& packageList, const QByteArray& statusTable)
{
    const QString scripts = root.filePath(QStringLiteral("scripts"));
    const QString bin = root.filePath(QStringLiteral("bin"));
    EXPECT_TRUE(PrivateFiles::ensureFolder(scripts));
    EXPECT_TRUE(PrivateFiles::ensureFolder(bin));
    const auto write = [](const QString& path, const QByteArray& bytes, bool executable) {
        EXPECT_TRUE(PrivateFiles::writeAtomically(path, bytes));
        if (executable)
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    // A copy is run so that it has the case's debian-packages.txt beside it instead of the one in
    // the source tree.
    QFile original(QStringLiteral(ORVANE_SOURCE_DIR "/scripts/install-deps"));
    EXPECT_TRUE(original.open(QIODevice::ReadOnly));
    write(scripts + QStringLiteral("/install-deps"), original.readAll(), true);
    write(scripts + QStringLiteral("/debian-packages.txt"), packageList, false);
    write(bin + QStringLiteral("/dpkg-query"), dpkgQuery, true);
    write(bin + QStringLiteral("/apt-get"), aptGet, true);
    write(bin + QStringLiteral("/sudo"), sudo, true);
    write(root.filePath(QStringLiteral("status")), statusTable, false);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The fakes must come before the system folders; those stay on PATH because the fake
    // dpkg-query itself needs grep.
    environment.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
    environment.insert(QStringLiteral("CALLS"), root.filePath(QStringLiteral("calls")));
    environment.insert(QStringLiteral("STATUS_TABLE"), root.filePath(QStringLiteral("status")));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("/bin/bash"), {scripts + QStringLiteral("/install-deps")});
    Outcome run;
    // On a timeout the second wait lets the killed shell end before QProcess is destroyed, and the
    // caller gets exit code -1 with no calls.
    if (!process.waitForFinished(30000)) {
        ADD_FAILURE() << "install-deps did not finish";
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exitCode = process.exitCode();
    // The log ends in a newline, so "a\nb\n" would otherwise split into three entries, the last
    // one empty.
    run.calls = QString::fromUtf8(TempDataRoot::readFile(root.filePath(QStringLiteral("calls"))))
                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

} // namespace

TEST(InstallDeps, AsksDpkgOnceAndInstallsOnlyWhatIsMissing)
{
    // A comment, a blank line and a name with spaces around it: the expected query below holds
    // just the four names, trimmed and in list order.
    const QByteArray list = "# Build\ncmake\n\nninja-build\n  g++  \nxvfb\n";
    struct Case {
        const char* name;
        QByteArray statusTable;
        QString install; // the apt-get install call's packages; empty when none is expected
    };
    const Case cases[] = {
        {"all installed",
         "cmake install ok installed\nninja-build install ok installed\ng++ install ok installed\nxvfb install ok installed\n", {}},
        {"held counts as installed",
         "cmake hold ok installed\nninja-build install ok installed\ng++ install ok installed\nxvfb install ok installed\n", {}},
        {"one unknown to dpkg",
         "cmake install ok installed\nninja-build install ok installed\ng++ install ok installed\n", QStringLiteral("xvfb")},
        {"removed with its configuration left, half installed",
         "cmake deinstall ok config-files\nninja-build install ok installed\ng++ install ok half-installed\nxvfb install ok installed\n",
         QStringLiteral("cmake g++")},
        {"nothing installed", "", QStringLiteral("cmake ninja-build g++ xvfb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataRoot root;
        const Outcome run = runInstallDeps(root, list, c.statusTable);
        EXPECT_EQ(run.exitCode, 0);
        ASSERT_FALSE(run.calls.isEmpty());
        // The fake logs its arguments joined by spaces. The \\n is a backslash and an n, left for
        // dpkg-query to expand, so the call stays on one log line.
        EXPECT_EQ(run.calls.first(), QStringLiteral("dpkg-query -W -f=${Package} ${Status}\\n cmake ninja-build g++ xvfb"));
        const QStringList dpkgCalls = run.calls.filter(QRegularExpression(QStringLiteral("^dpkg-query ")));
        EXPECT_EQ(dpkgCalls.size(), 1);
        const QStringList installs = run.calls.filter(QRegularExpression(QStringLiteral("^apt-get install ")));
        if (c.install.isEmpty()) {
            // The query must be the sole call: with nothing missing, even a package list refresh
            // by apt-get would fail here.
            EXPECT_EQ(run.calls.size(), 1) << run.calls.join(QLatin1Char('|')).toStdString();
        } else {
            // Comparing the end pins the packages and their order, such as "cmake g++", and leaves
            // the options before --no-install-recommends open.
            ASSERT_EQ(installs.size(), 1);
            EXPECT_TRUE(installs.first().endsWith(QStringLiteral("--no-install-recommends ") + c.install))
                << installs.first().toStdString();
        }
    }
}
