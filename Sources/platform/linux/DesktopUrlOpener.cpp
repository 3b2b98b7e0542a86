/*
 * Builds a list of commands that could open an address and runs them one after another until one
 * accepts it. commands resolves the programs against the given environment and puts the address
 * into their arguments; open starts each as a child process and judges it by whether it is still
 * running after the settle time or ended with 0. A command that fails to start or ends otherwise
 * is logged by program name, and the next one gets its turn.
 */
#include "platform/linux/DesktopUrlOpener.h"

#include "platform/PlatformLog.h"

#include <QCoro/QCoroProcess>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace {

QString executable(const QString& program, const QProcessEnvironment& environment)
{
    // A name with a slash is taken as a path and is not searched for on PATH.
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo file(program);
        return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
    }
    const QStringList path = environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The empty list is handled here because findExecutable would then search this process's own
    // PATH instead of the given environment's.
    return path.isEmpty() ? QString() : QStandardPaths::findExecutable(program, path);
}

// "%s" is the address, "%%" a percent sign; any other "%" stays as it is.
QString substituted(const QString& argument, const QString& address, bool* used)
{
    // Both characters of a pair are consumed, so "%%s" gives a literal "%s" and leaves used alone.
    // A "%" at the end has no partner and is kept.
    QString result;
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const QChar next = i + 1 < argument.size() ? argument.at(i + 1) : QChar();
        if (argument.at(i) == QLatin1Char('%') && next == QLatin1Char('s')) {
            result += address;
            *used = true;
            ++i;
        } else if (argument.at(i) == QLatin1Char('%') && next == QLatin1Char('%')) {
            result += QLatin1Char('%');
            ++i;
        } else {
            result += argument.at(i);
        }
    }
    return result;
}

} // namespace

DesktopUrlOpener::DesktopUrlOpener()
    : DesktopUrlOpener(Options {})
{
}

DesktopUrlOpener::DesktopUrlOpener(Options options)
    : m_options(std::move(options))
{
}

QList<QStringList> DesktopUrlOpener::commands(const QUrl& url, const QProcessEnvironment& environment)
{
    const QString address = url.toString(QUrl::FullyEncoded);
    QList<QStringList> found;
    if (const QString opener = executable(QStringLiteral("xdg-open"), environment); !opener.isEmpty())
        found.append({opener, address});
    const QStringList browsers = environment.value(QStringLiteral("BROWSER")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& browser : browsers) {
        // Words are split before the address goes in, so the address cannot break into several
        // arguments whatever it contains. An entry of blanks gives no words and is skipped.
        QStringList words = QProcess::splitCommand(browser);
        if (words.isEmpty())
            continue;
        const QString program = executable(words.takeFirst(), environment);
        if (program.isEmpty())
            continue;
        QStringList command {program};
        bool used = false;
        for (const QString& word : std::as_const(words))
            command.append(substituted(word, address, &used));
        // The flag gathers over all words: "viewer --url=%s" gets nothing more, while "viewer
        // --new" gets the address as its last argument.
        if (!used)
            command.append(address);
        // Compares program path and arguments together, so a $BROWSER entry that repeats xdg-open
        // or an earlier entry is not run twice.
        if (!found.contains(command))
            found.append(command);
    }
    return found;
}

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url)
{
    // What the loop needs is copied into locals first, so the code after a co_await does not read
    // m_options.
    const QList<QStringList> tried = commands(url, m_options.environment);
    const std::chrono::milliseconds settle = m_options.settle;
    const QString desktopOpener = executable(QStringLiteral("xdg-open"), m_options.environment);
    const QProcessEnvironment environment = m_options.environment;
    for (const QStringList& command : tried) {
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(environment);
        child->setStandardInputFile(QProcess::nullDevice());
        // A $BROWSER command's output is its own ("BROWSER=echo" prints the address); the
        // desktop opener's and every complaint go nowhere.
        if (command.first() == desktopOpener)
            child->setStandardOutputFile(QProcess::nullDevice());
        else
            child->setProcessChannelMode(QProcess::ForwardedOutputChannel);
        child->setStandardErrorFile(QProcess::nullDevice());
        const QString program = QFileInfo(command.first()).fileName();
        // The settle time applies to the start and again to the wait below, so with the default 3
        // seconds one command can take about 6.
        const bool started = co_await qCoro(*child).start(command.first(), command.mid(1), QIODevice::ReadOnly, settle);
        if (!started) {
            PlatformLog::log([&] { return QStringLiteral("urlOpener failedToStart program=") + program; });
            continue;
        }
        const bool ended = co_await qCoro(*child).waitForFinished(settle);
        if (!ended) {
            // Let go unparented: a browser still running when we end keeps running.
            QProcess* running = child.release();
            // While the unique_ptr held it, leaving this scope would have destroyed the QProcess
            // and killed the browser. Now the object deletes itself when the process finishes.
            QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
            co_return true;
        }
        // The exit code means nothing after a crash, so a normal exit is required as well.
        const bool took = child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0;
        if (took)
            co_return true;
        const int exitCode = child->exitCode();
        PlatformLog::log([&] {
            return QStringLiteral("urlOpener refused program=%1 exitCode=%2").arg(program).arg(exitCode);
        });
    }
    // Reached when the list was empty or no command took the address.
    co_return false;
}
