/*
 * Gathers the system's Fn setting, input sources and running programs into one diagnostic line,
 * and offers some of these readings to callers directly. log() decides on the caller's thread
 * whether a line is due, then leaves the reading to a job on the serial queue. That job checks the
 * shared m_alive flag, which the destructor clears. setSystemBehavior() changes the setting and
 * then asks for a line of its own.
 */
#include "hotkeys/FunctionKeyEnvironmentReport.h"

#include "diagnostics/DiagnosticLogging.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "platform/Clock.h"
#include "platform/input/HotKeyEnvironment.h"
#include "platform/input/KeyboardEventTap.h"

namespace {

// Lower-case name fragments of other voice-input programs that also listen to the Fn key.
const QString peerFragments[] = {QStringLiteral("dictation"), QStringLiteral("voicetype")};

// Missing parts get placeholders, so the shape stays fixed: a process with just an id of 42 reads
// unknown(no-bundle,pid=42).
QString processText(const HotKeyEnvironment::Process& process)
{
    return process.name.value_or(QStringLiteral("unknown")) + QLatin1Char('(')
        + process.identifier.value_or(QStringLiteral("no-bundle")) + QStringLiteral(",pid=")
        + QString::number(process.processIdentifier) + QLatin1Char(')');
}

QString processList(const QList<HotKeyEnvironment::Process>& processes)
{
    if (processes.isEmpty())
        return QStringLiteral("none");
    QStringList texts;
    // Five entries at most keep the log line short; further ones are left out without a mark.
    for (const auto& process : processes.mid(0, 5))
        texts.append(processText(process));
    return texts.join(QLatin1Char(','));
}

} // namespace

FunctionKeyEnvironmentReport::FunctionKeyEnvironmentReport(SystemFnSetting* systemFnSetting,
                                                           HotKeyEnvironment* environment, Clock& clock,
                                                           HotKeyDiagnosticLog& log)
    : m_systemFnSetting(systemFnSetting)
    , m_environment(environment)
    , m_clock(clock)
    , m_log(log)
    , m_alive(std::make_shared<std::atomic<bool>>(true))
{
}

FunctionKeyEnvironmentReport::~FunctionKeyEnvironmentReport()
{
    *m_alive = false;
    // The empty job queues behind the lines already waiting. With the flag cleared first, those
    // return early, and once sync() comes back none of them still uses this object.
    m_queue.sync([] {});
}

// MARK: the system's Fn setting

std::optional<qint64> FunctionKeyEnvironmentReport::readSystemBehaviorValue()
{
    // Without a setting object the result is the same as for a value that is not set.
    return m_systemFnSetting ? m_systemFnSetting->read() : std::nullopt;
}

FunctionKeySystemBehavior FunctionKeyEnvironmentReport::systemBehavior()
{
    return FunctionKeySystemBehavior::fromDefaultsValue(readSystemBehaviorValue());
}

bool FunctionKeyEnvironmentReport::setSystemBehavior(const FunctionKeySystemBehavior& behavior)
{
    // A behaviour without a raw value cannot be written, so it is refused before the setting is
    // touched.
    const auto value = behavior.rawDefaultsValue();
    if (!value) {
        m_log.enqueue("hotkey systemFnBehavior set skipped reason=unsetUnsupported");
        return false;
    }
    QString error;
    const bool written = m_systemFnSetting && m_systemFnSetting->write(*value, &error);
    // An empty error also covers a missing setting object, where write() is not called at all.
    if (!written)
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey defaults command failed message=",
                                              error.isEmpty() ? QStringLiteral("unsupported") : error));
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey systemFnBehavior set target=", behavior.displayTitle(), " value=",
                                          *value, " success=", written));
    // Forced, because a line written within the last 5 s would otherwise suppress this one. The
    // job reads the setting after the write, so the line shows the value now in effect.
    log(QStringLiteral("setSystemFnBehavior:") + behavior.displayTitle(), true);
    return written;
}

QString FunctionKeyEnvironmentReport::inputMethodProcesses() const
{
    return m_environment ? processList(m_environment->inputMethodProcesses()) : QStringLiteral("none");
}

QString FunctionKeyEnvironmentReport::peerApps() const
{
    if (!m_environment)
        return QStringLiteral("none");
    QList<HotKeyEnvironment::Process> peers;
    for (const auto& process : m_environment->runningProcesses()) {
        // The fragments are lower case, so both texts are lowered before the search; a match in
        // either the name or the identifier is enough.
        const QString name = process.name.value_or(QString()).toLower();
        const QString identifier = process.identifier.value_or(QString()).toLower();
        const bool matches = name.contains(peerFragments[0]) || name.contains(peerFragments[1])
            || identifier.contains(peerFragments[0]) || identifier.contains(peerFragments[1]);
        if (matches)
            peers.append(process);
    }
    return processList(peers);
}

QString FunctionKeyEnvironmentReport::inputSources(const QString& key) const
{
    const auto sources = m_environment ? m_environment->inputSources(key) : std::nullopt;
    if (!sources || sources->isEmpty())
        return QStringLiteral("none");
    QStringList texts;
    // Shows the first three sources. One with a bundle id prints as id or id:mode; the others fall
    // back from layout name to kind to "unknown".
    for (const auto& source : sources->mid(0, 3)) {
        if (source.bundleID)
            texts.append(*source.bundleID + (source.inputMode ? QLatin1Char(':') + *source.inputMode : QString()));
        else
            texts.append(source.layoutName.value_or(source.kind.value_or(QStringLiteral("unknown"))));
    }
    return texts.join(QLatin1Char(','));
}

void FunctionKeyEnvironmentReport::log(const QString& reason, bool force)
{
    // The line is only ever written to the log: with logging off nothing is read at all.
    if (!DiagnosticLogging::isEnabled())
        return;
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    {
        std::lock_guard lock(m_lastLineLock);
        // Zero means that no line has been requested yet. After one at 10000 ms, an unforced call
        // at 14999 is dropped and one at 15000 goes through. A forced line passes regardless but
        // also moves the time, which delays the next unforced one.
        if (!force && m_lastLineAt != 0 && now - m_lastLineAt < 5000)
            return;
        m_lastLineAt = now;
    }
    const std::weak_ptr<std::atomic<bool>> alive = m_alive;
    m_queue.async([this, alive, reason] {
        // The flag is tested before any member is touched, since the job may run after destruction
        // has begun.
        const auto living = alive.lock();
        if (!living || !*living)
            return;
        // Read once, so the title and the raw number in the line describe the same value.
        const auto value = readSystemBehaviorValue();
        const auto behavior = FunctionKeySystemBehavior::fromDefaultsValue(value);
        const auto layout = m_environment ? m_environment->currentLayout() : std::nullopt;
        const auto frontmost = m_environment ? m_environment->frontmost() : std::nullopt;
        const QString line = QStringLiteral("hotkey fnContext reason=") + reason + QStringLiteral(" systemFnBehavior=")
            + behavior.displayTitle() + QStringLiteral(" value=")
            + (value ? QString::number(*value) : QStringLiteral("unset")) + QStringLiteral(" currentLayout=")
            + layout.value_or(QStringLiteral("unknown")) + QStringLiteral(" selectedSources=")
            + inputSources(QStringLiteral("AppleSelectedInputSources")) + QStringLiteral(" inputSourceHistory=")
            + inputSources(QStringLiteral("AppleInputSourceHistory")) + QStringLiteral(" inputMethodProcesses=")
            + inputMethodProcesses() + QStringLiteral(" peerApps=") + peerApps()
            + QStringLiteral(" frontmost=") + (frontmost ? processText(*frontmost) : QStringLiteral("none"));
        m_log.enqueue(HotKeyDiagnosticMessage(line));
    });
}
