#include "platform/linux/DesktopUrlOpener.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Stand-ins on a PATH of the test's own: an xdg-open that fails as it does on a KDE without
// kde-open5 (a complaint on standard error, status 4), browsers that write their arguments
// one to a line, one that refuses and one that stays open.
class FakeOpeners {
public:
    FakeOpeners()
    {
        script(QStringLiteral("failing-xdg-open"),
               QStringLiteral("echo \"xdg-open: line 881: kde-open5: command not found\" >&2\nexit 4\n"));
        script(QStringLiteral("recording-xdg-open"), recorder(QStringLiteral("xdg-open")));
        script(QStringLiteral("recorder"), recorder(QStringLiteral("recorder")));
        script(QStringLiteral("refuser"), QStringLiteral("echo \"cannot open display\" >&2\nexit 1\n"));
        script(QStringLiteral("stayer"), QStringLiteral("echo $$ > \"%1\"\nexec sleep 60\n").arg(file(QStringLiteral("stayer.pid"))));
    }

    // xdg-open on the PATH as `kind` ("failing", "recording") or none at all.
    QProcessEnvironment environment(const QString& xdgOpen, const std::optional<QString>& browser) const
    {
        QFile::remove(file(QStringLiteral("xdg-open")));
        if (!xdgOpen.isEmpty())
            QFile::link(file(xdgOpen + QStringLiteral("-xdg-open")), file(QStringLiteral("xdg-open")));
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), m_folder.path() + QStringLiteral(":/usr/bin:/bin"));
        if (browser)
            environment.insert(QStringLiteral("BROWSER"), *browser);
        return environment;
    }

    // What `program` was started with; none when it did not run.
    std::optional<QStringList> argumentsOf(const QString& program) const
    {
        QFile record(file(program + QStringLiteral(".argv")));
        if (!record.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    void forget()
    {
        for (const QString& name : QDir(m_folder.path()).entryList({QStringLiteral("*.argv")}))
            QFile::remove(file(name));
    }

    // Ends the browser that stayed open, which the opener leaves running.
    bool endStayer() const
    {
        QFile pid(file(QStringLiteral("stayer.pid")));
        for (int i = 0; i < 100 && !pid.exists(); ++i)
            ::usleep(50'000);
        if (!pid.open(QIODevice::ReadOnly))
            return false;
        return ::kill(pid_t(pid.readAll().trimmed().toLongLong()), SIGTERM) == 0;
    }

    QString file(const QString& name) const { return m_folder.filePath(name); }

private:
    QString recorder(const QString& name) const
    {
        return QStringLiteral("for a in \"$@\"; do echo \"$a\"; done > \"%1.part\"\n/bin/mv \"%1.part\" \"%1\"\n")
            .arg(file(name + QStringLiteral(".argv")));
    }

    void script(const QString& name, const QString& body) const
    {
        QFile script(file(name));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\n" + body.toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QTemporaryDir m_folder;
};

// Runs `open` with this process's standard error going to a file, and gives what was written there.
QByteArray standardErrorOf(const std::function<void()>& open)
{
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("stderr")));
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int into = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(into, 2);
    ::close(into);
    open();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    QFile written(QString::fromLocal8Bit(path));
    written.open(QIODevice::ReadOnly);
    return written.readAll();
}

} // namespace

// The desktop's opener first; when it fails, each of $BROWSER's commands in turn, without a
// shell; when none takes the page, false. Nothing reaches the terminal either way.
TEST(DesktopUrlOpener, TriesTheDesktopsOpenerThenEachBrowserQuietly)
{
    FakeOpeners fakes;
    // Shell syntax in the address must reach the browser as one argument and run nothing.
    const QUrl page(QStringLiteral("https://127.0.0.1/login?a=1&b=$(touch %1);x").arg(fakes.file(QStringLiteral("pwned"))));
    const QString address = page.toString(QUrl::FullyEncoded);
    struct Case {
        const char* name;
        QString xdgOpen;
        std::optional<QString> browser;
        bool opened;
        QString ranProgram; // empty: none recorded
        QStringList arguments;
    };
    const Case cases[] = {
        {"the desktop's opener takes it", QStringLiteral("recording"), QStringLiteral("recorder"), true, QStringLiteral("xdg-open"),
         {address}},
        {"the opener fails, $BROWSER with %s", QStringLiteral("failing"), QStringLiteral("recorder --new-tab %s --x=%%s"), true,
         QStringLiteral("recorder"), {QStringLiteral("--new-tab"), address, QStringLiteral("--x=%s")}},
        {"the opener fails, $BROWSER without %s", QStringLiteral("failing"), QStringLiteral("recorder --new-tab"), true,
         QStringLiteral("recorder"), {QStringLiteral("--new-tab"), address}},
        {"a missing and a refusing browser before one that works", QStringLiteral("failing"),
         QStringLiteral("no-such-browser:refuser %s:recorder"), true, QStringLiteral("recorder"), {address}},
        {"no opener at all, $BROWSER", QString(), QStringLiteral("recorder"), true, QStringLiteral("recorder"), {address}},
        {"the opener fails, no $BROWSER", QStringLiteral("failing"), std::nullopt, false, QString(), {}},
        {"the opener fails, every browser refuses", QStringLiteral("failing"), QStringLiteral("refuser:no-such-browser"), false,
         QString(), {}},
        {"nothing at all", QString(), std::nullopt, false, QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.forget();
        DesktopUrlOpener opener(DesktopUrlOpener::Options {.settle = 10s, .environment = fakes.environment(c.xdgOpen, c.browser)});
        std::optional<bool> opened;
        const QByteArray terminal = standardErrorOf([&] { opened = QCoro::waitFor(opener.open(page)); });
        EXPECT_EQ(opened, c.opened);
        EXPECT_TRUE(terminal.isEmpty()) << terminal.toStdString();
        for (const QString& program : {QStringLiteral("xdg-open"), QStringLiteral("recorder")}) {
            if (program == c.ranProgram)
                EXPECT_EQ(fakes.argumentsOf(program), c.arguments);
            else
                EXPECT_EQ(fakes.argumentsOf(program), std::nullopt) << program.toStdString();
        }
    }
    EXPECT_FALSE(QFile::exists(fakes.file(QStringLiteral("pwned"))));
}

// A browser the command starts and that stays open has taken the page; it is left running.
TEST(DesktopUrlOpener, ABrowserStillRunningAfterItsStartHasTakenThePage)
{
    FakeOpeners fakes;
    DesktopUrlOpener opener(DesktopUrlOpener::Options {.settle = 300ms,
                                                       .environment = fakes.environment(QStringLiteral("failing"), QStringLiteral("stayer:recorder"))});
    EXPECT_TRUE(QCoro::waitFor(opener.open(QUrl(QStringLiteral("https://127.0.0.1/login")))));
    EXPECT_EQ(fakes.argumentsOf(QStringLiteral("recorder")), std::nullopt);
    EXPECT_TRUE(fakes.endStayer()) << "the browser was ended with the wait";
}
