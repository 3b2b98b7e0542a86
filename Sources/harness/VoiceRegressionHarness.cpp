/*
 * Lets D-Bus signals drive voice recording cases and writes what happened as JSON files in a
 * folder for the run. The observer checks a signal's sender and unpacks its map; receiveTrigger()
 * drops other runs, and handle() updates the single open case and queues the router calls. The
 * record methods add events and timings to that case until complete() closes it and writes its
 * file. Without the enabling argument no observer is installed, and the record methods,
 * markContentReady() and complete() do nothing.
 */
#include "harness/VoiceRegressionHarness.h"

#include "diagnostics/AppLogger.h"
#include "platform/Clock.h"
#include "platform/PrivateFiles.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <unistd.h>

namespace {

QString isoSeconds(const QDateTime& date)
{
    return date.toUTC().toString(Qt::ISODate);
}

// Counts characters as a reader sees them: a letter followed by a combining accent is one. The
// finder returns -1 past the end, so empty text gives 0.
int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

VoiceRegressionHarness::VoiceRegressionHarness(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    if (!m_environment.clock)
        m_environment.clock = &Clock::system();
    if (!m_environment.logger)
        m_environment.logger = &AppLogger::shared();
    // The clock must be set by now. This time is the zero point of startupReadyMs and also feeds
    // the default run ID.
    m_initializedAt = m_environment.clock->now();
    m_enabled = isRequested(m_environment.arguments);
    m_runID = runIDFrom(m_environment.arguments, m_initializedAt);
}

VoiceRegressionHarness::~VoiceRegressionHarness() = default;

bool VoiceRegressionHarness::isRequested(const QStringList& arguments)
{
    return arguments.contains(QLatin1String(enableFlag));
}

// The ID becomes a folder name, so a given one is cleaned first. Without the flag, or with the
// flag last, the start time in seconds is used, as in manual-1700000000.
QString VoiceRegressionHarness::runIDFrom(const QStringList& arguments, const QDateTime& now)
{
    const int index = arguments.indexOf(QLatin1String(runIDFlag));
    if (index >= 0 && index + 1 < arguments.size())
        return safePathComponent(arguments.at(index + 1));
    return QStringLiteral("manual-") + QString::number(now.toSecsSinceEpoch());
}

// Keeps letters, digits, hyphens and underscores and drops the rest, so the result holds no slash
// or dot and stays a single path component. "../my case_1" becomes "mycase_1", while ".." has
// nothing left and becomes "unknown". Different inputs can meet in one name: "a b" and "ab" both
// give "ab".
QString VoiceRegressionHarness::safePathComponent(const QString& text)
{
    QString kept;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (true) {
        const qsizetype end = finder.toNextBoundary();
        if (end < 0)
            break;
        const QString character = text.mid(start, end - start);
        start = end;
        if (character.isEmpty())
            continue;
        // The first code point decides for the whole cluster, so a letter keeps its combining
        // marks.
        const char32_t first = character.toUcs4().value(0);
        if (QChar::isLetterOrNumber(first) || character == QLatin1String("-") || character == QLatin1String("_"))
            kept += character;
    }
    return kept.isEmpty() ? QStringLiteral("unknown") : kept;
}

QString VoiceRegressionHarness::runFolder() const
{
    return m_environment.dataFolder + QStringLiteral("/VoiceRegression/") + m_runID;
}

// The caller owns the returned observer, and dropping it ends the subscription. A folder or bus
// that fails is only logged, and the observer is returned all the same; null means that the
// harness is not enabled.
std::shared_ptr<QObject> VoiceRegressionHarness::installObserver(QDBusConnection bus)
{
    if (!m_enabled)
        return nullptr;
    QString error;
    if (PrivateFiles::ensureFolder(runFolder(), &error))
        log(QStringLiteral("voiceRegression observer ready runID=%1 folder=%2").arg(m_runID, runFolder()));
    else
        log(QStringLiteral("voiceRegression observer setup failed runID=%1 message=%2").arg(m_runID, error));
    auto observer = std::make_shared<VoiceRegressionTriggerObserver>(bus, *this);
    if (!observer->isConnected())
        log(QStringLiteral("voiceRegression observer busUnavailable runID=%1").arg(m_runID));
    return observer;
}

void VoiceRegressionHarness::receiveTrigger(const QVariantMap& info)
{
    const QVariant runID = info.value(QStringLiteral("runID"));
    // Signals reach every listener on the bus, so those meant for another run are dropped without
    // a log line.
    if (runID.typeId() != QMetaType::QString || runID.toString() != m_runID)
        return;
    const QVariant action = info.value(QStringLiteral("action"));
    const QVariant caseID = info.value(QStringLiteral("caseID"));
    // A missing or non-text action becomes empty and ends in the ignored branch. The case ID is
    // cleaned before handle() sees it, so later comparisons work on the cleaned form.
    handle(action.typeId() == QMetaType::QString ? action.toString() : QString(),
           safePathComponent(caseID.typeId() == QMetaType::QString ? caseID.toString() : QStringLiteral("unknown")));
}

// Case state changes at once, while router calls are queued through later(). By the time the
// router acts, the case is open and can take the events that follow. No action closes a case here;
// that is left to complete().
void VoiceRegressionHarness::handle(const QString& action, const QString& caseID)
{
    const auto ignored = [&] {
        log(QStringLiteral("voiceRegression ignored action=%1 case=%2").arg(action, caseID));
    };
    // Its result would replace the run's ready.json.
    if (caseID == QLatin1String("ready")) {
        ignored();
        return;
    }
    // Taken before queuing, so the pre-roll is dated from the trigger and not from the later turn
    // of the event loop.
    const QDateTime handledAt = now();
    if (action == QLatin1String("begin_preroll_case")) {
        // Unlike the toggles, a second begin is refused and leaves the open case as it was.
        if (m_case) {
            log(QStringLiteral("voiceRegression beginPreroll ignored case=%1 reason=caseAlreadyActive").arg(caseID));
            return;
        }
        startCase(caseID, {QStringLiteral("fn_down")}, false);
        log(QStringLiteral("voiceRegression preRoll case started runID=%1 case=%2").arg(m_runID, caseID));
        later([this, handledAt] {
            if (m_router.prepare)
                m_router.prepare(handledAt);
        });
    } else if (action == QLatin1String("confirm_preroll_case")) {
        // The ID must match the open case, so a late confirmation cannot act on a different one.
        if (!m_case || m_case->id != caseID) {
            log(QStringLiteral("voiceRegression confirmPreroll ignored case=%1 reason=noMatchingCase").arg(caseID));
            return;
        }
        m_case->events.append(QStringLiteral("fn_up_confirmed"));
        later([this] {
            if (m_router.route)
                m_router.route(now());
        });
    } else if (action == QLatin1String("prime")) {
        // Prepares without opening a case or adding an event, so it also works between cases.
        later([this] {
            if (m_router.prepare)
                m_router.prepare(now());
        });
    } else if (action == QLatin1String(cancelPrimeAction)) {
        later([this] {
            if (m_router.cancelPreparation)
                m_router.cancelPreparation(QStringLiteral("voiceRegressionCombo"));
        });
    } else if (action == QLatin1String("prime_toggle")) {
        // The same action starts and stops. With a case open it counts as the stop, whatever case
        // ID it carries, and the open case keeps its own ID.
        if (m_case) {
            m_case->events.append(QStringLiteral("prime_toggle_stop"));
        } else {
            startCase(caseID, {QStringLiteral("prime_toggle_start")}, false);
            log(QStringLiteral("voiceRegression primed case started runID=%1 case=%2").arg(m_runID, caseID));
        }
        // Preparation and routing run in the same turn, in this order, so nothing from the event
        // loop comes between them.
        later([this] {
            if (m_router.prepare)
                m_router.prepare(now());
            if (m_router.route)
                m_router.route(now());
        });
    } else if (action == QLatin1String("toggle") || action == QLatin1String("polishing_toggle")) {
        const bool polishing = action == QLatin1String("polishing_toggle");
        // The stop event is named after the action received: a case begun by polishing_toggle and
        // ended by toggle records toggle_stop. Its polishing setting stays as it was at the start.
        if (m_case) {
            m_case->events.append(action + QStringLiteral("_stop"));
        } else if (polishing) {
            startCase(caseID, {QStringLiteral("polishing_toggle_start"), QStringLiteral("polishing_forced")}, true);
            const QString model = m_environment.polishingModel ? m_environment.polishingModel() : QString();
            log(QStringLiteral("voiceRegression polishing case started runID=%1 case=%2 model=%3").arg(m_runID, caseID, model));
        } else {
            startCase(caseID, {QStringLiteral("toggle_start")}, false);
            log(QStringLiteral("voiceRegression case started runID=%1 case=%2").arg(m_runID, caseID));
        }
        // Start and stop make the same route call; the harness does not tell the router which one
        // it means.
        later([this] {
            if (m_router.route)
                m_router.route(now());
        });
    } else if (action == QLatin1String("activate")) {
        // The panel is shown with or without a case; only the event needs one.
        if (m_case)
            m_case->events.append(QStringLiteral("app_activated"));
        later([this] {
            if (m_router.showChatPanel)
                m_router.showChatPanel();
        });
    } else {
        ignored();
    }
}

// Replaces whatever case is held, so callers check first that none is open.
void VoiceRegressionHarness::startCase(const QString& caseID, QStringList events, bool forcePolishing)
{
    CaseState state;
    state.id = caseID;
    state.startedAt = now();
    state.events = std::move(events);
    state.forcePolishing = forcePolishing;
    m_case = std::move(state);
}

void VoiceRegressionHarness::later(std::function<void()> work)
{
    // A zero timer runs the work on a later turn of the event loop, after the trigger handler has
    // returned. With this object as context, work still waiting is dropped when the harness is
    // destroyed, so the captured pointer does not outlive it.
    QTimer::singleShot(0, this, std::move(work));
}

bool VoiceRegressionHarness::shouldRunPolishingForCurrentCase() const
{
    return m_enabled && m_case && m_case->forcePolishing;
}

void VoiceRegressionHarness::recordRecordingStarted()
{
    // Events that arrive with no case open, such as from a recording started by hand, are
    // discarded.
    if (!m_enabled || !m_case)
        return;
    m_case->recordingStarted = true;
    m_case->events.append(QStringLiteral("recording_started"));
    log(QStringLiteral("voiceRegression event case=%1 name=recording_started").arg(m_case->id));
}

void VoiceRegressionHarness::recordPreRollStarted(qint64 audioCaptureStartDelayMs, qint64 recorderPrepareMs)
{
    if (!m_enabled || !m_case)
        return;
    // A later call overwrites these timings but adds another event. The recordingStarted flag is
    // left alone; only recordRecordingStarted() sets it.
    m_case->audioCaptureStartDelayMs = audioCaptureStartDelayMs;
    m_case->recorderPrepareMs = recorderPrepareMs;
    m_case->events.append(QStringLiteral("pre_roll_recording_started"));
    log(QStringLiteral("voiceRegression event case=%1 name=pre_roll_recording_started audioCaptureStartDelayMs=%2 "
                       "recorderPrepareMs=%3")
            .arg(m_case->id)
            .arg(audioCaptureStartDelayMs)
            .arg(recorderPrepareMs));
}

void VoiceRegressionHarness::recordDuplicateStartIgnored()
{
    if (!m_enabled || !m_case)
        return;
    m_case->events.append(QStringLiteral("duplicate_start_ignored"));
    log(QStringLiteral("voiceRegression event case=%1 name=duplicate_start_ignored").arg(m_case->id));
}

// Writes ready.json once, with the time since the constructor ran. A test driver can wait for this
// file before it posts triggers, and for that reason handle() refuses "ready" as a case ID.
void VoiceRegressionHarness::markContentReady()
{
    if (!m_enabled || m_hasMarkedContentReady)
        return;
    // Set before the write: a failed write is not tried again.
    m_hasMarkedContentReady = true;
    const qint64 startupReadyMs = m_initializedAt.msecsTo(now());
    QJsonObject ready;
    ready.insert(QStringLiteral("runID"), m_runID);
    ready.insert(QStringLiteral("status"), QStringLiteral("ready"));
    ready.insert(QStringLiteral("processID"), qint64(qint32(m_environment.processID)));
    ready.insert(QStringLiteral("startupReadyMs"), startupReadyMs);
    ready.insert(QStringLiteral("createdAt"), isoSeconds(now()));
    QString error;
    if (writeJSON(ready, runFolder() + QStringLiteral("/ready.json"), &error))
        log(QStringLiteral("voiceRegression content ready runID=%1 startupReadyMs=%2 folder=%3")
                .arg(m_runID)
                .arg(startupReadyMs)
                .arg(runFolder()));
    else
        log(QStringLiteral("voiceRegression content ready failed runID=%1 message=%2").arg(m_runID, error));
}

// Closes the open case and writes its result file. Without an open case it does nothing, so a
// second call for the same case has no effect.
void VoiceRegressionHarness::complete(const QString& status, std::optional<QString> message,
    std::optional<QString> transcript, std::optional<QString> originalTranscript,
    std::optional<TranscriptionMetricSample> metric)
{
    if (!m_enabled || !m_case)
        return;
    // Closed before the write: a new case may start at once, and a failed write loses this one.
    const CaseState closed = std::move(*m_case);
    // Moving the value out leaves the optional filled, so the reset is what marks the case as
    // closed.
    m_case.reset();

    QJsonObject result;
    result.insert(QStringLiteral("runID"), m_runID);
    result.insert(QStringLiteral("caseID"), closed.id);
    result.insert(QStringLiteral("status"), status);
    // Absent values leave their keys out, so a missing transcript differs from an empty one.
    if (message)
        result.insert(QStringLiteral("message"), *message);
    if (transcript)
        result.insert(QStringLiteral("transcript"), *transcript);
    if (originalTranscript)
        result.insert(QStringLiteral("originalTranscript"), *originalTranscript);
    result.insert(QStringLiteral("recordingStarted"), closed.recordingStarted);
    result.insert(QStringLiteral("events"), QJsonArray::fromStringList(closed.events));
    if (metric) {
        result.insert(QStringLiteral("audioDurationMs"), metric->audioDurationMs);
        result.insert(QStringLiteral("timeToTextMs"), metric->timeToTextMs);
        if (const auto polishingStatus = metric->polishingStatus())
            result.insert(QStringLiteral("polishingStatus"), *polishingStatus);
        if (const auto polishingTime = metric->polishingTimeMs())
            result.insert(QStringLiteral("polishingTimeMs"), *polishingTime);
        if (metric->polishingInputText)
            result.insert(QStringLiteral("polishingInputText"), *metric->polishingInputText);
        if (metric->polishingOutputText)
            result.insert(QStringLiteral("polishingOutputText"), *metric->polishingOutputText);
    }
    // Present only if recordPreRollStarted() ran during this case.
    if (closed.audioCaptureStartDelayMs)
        result.insert(QStringLiteral("audioCaptureStartDelayMs"), *closed.audioCaptureStartDelayMs);
    if (closed.recorderPrepareMs)
        result.insert(QStringLiteral("recorderPrepareMs"), *closed.recorderPrepareMs);
    result.insert(QStringLiteral("polishingEnabledForCase"), closed.forcePolishing);
    // The model is asked for now, so the file holds the setting at completion, which may differ
    // from the one logged at the start.
    if (closed.forcePolishing && m_environment.polishingModel)
        result.insert(QStringLiteral("polishingModel"), m_environment.polishingModel());
    result.insert(QStringLiteral("startedAt"), isoSeconds(closed.startedAt));
    result.insert(QStringLiteral("completedAt"), isoSeconds(now()));

    QString error;
    // handle() stores the ID as given, so it is cleaned again for the path. Running a case ID
    // twice in one run replaces the first file.
    const QString path = runFolder() + QLatin1Char('/') + safePathComponent(closed.id) + QStringLiteral(".json");
    if (writeJSON(result, path, &error))
        log(QStringLiteral("voiceRegression completed runID=%1 case=%2 status=%3 recordingStarted=%4 transcriptLength=%5")
                .arg(m_runID, closed.id, status, flagText(closed.recordingStarted))
                .arg(transcript ? graphemeCount(*transcript) : 0));
    else
        log(QStringLiteral("voiceRegression write failed runID=%1 case=%2 message=%3").arg(m_runID, closed.id, error));
}

void VoiceRegressionHarness::refuseTrigger(const QString& sender)
{
    log(QStringLiteral("voiceRegression trigger refused sender=%1 reason=notOurUser").arg(sender));
}

// Builds the signal that trigger() accepts: a single argument, a map of text to text with the
// runID, action and caseID that receiveTrigger() looks up.
QDBusMessage VoiceRegressionHarness::triggerMessage(const QString& runID, const QString& action, const QString& caseID)
{
    QDBusMessage message = QDBusMessage::createSignal(QLatin1String(triggerPath), QLatin1String(triggerInterface),
                                                      QLatin1String(triggerMember));
    QDBusArgument map;
    map.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    const std::pair<const char*, QString> entries[] = {{"runID", runID}, {"action", action}, {"caseID", caseID}};
    for (const auto& [key, value] : entries) {
        map.beginMapEntry();
        map << QString::fromLatin1(key) << value;
        map.endMapEntry();
    }
    map.endMap();
    // Wrapped in a variant so that the whole map travels as one argument of the message.
    message << QVariant::fromValue(map);
    return message;
}

std::optional<QString> VoiceRegressionHarness::currentCaseID() const
{
    if (!m_case)
        return std::nullopt;
    return m_case->id;
}

QStringList VoiceRegressionHarness::currentEvents() const
{
    return m_case ? m_case->events : QStringList();
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a reader polling for the
// path finds either no new file or a complete one. The error pointer must not be null, since it is
// written without a check.
bool VoiceRegressionHarness::writeJSON(const QJsonObject& object, const QString& path, QString* error) const
{
    // A missing run folder is a failure: it is never made again here.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // Set before the content goes in, so the text is not on disk with wider access first.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    // A write that failed earlier makes commit fail too, so this one check covers both steps.
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

void VoiceRegressionHarness::log(const QString& line) const
{
    m_environment.logger->log([&] { return line; });
}

QDateTime VoiceRegressionHarness::now() const
{
    return m_environment.clock->now();
}

VoiceRegressionTriggerObserver::VoiceRegressionTriggerObserver(QDBusConnection bus, VoiceRegressionHarness& harness)
    : m_bus(std::move(bus))
    , m_harness(&harness)
{
    // The empty service name subscribes to the signal from any sender, which is why trigger()
    // checks who sent it.
    m_connected = m_bus.isConnected()
        && m_bus.connect(QString(), QLatin1String(VoiceRegressionHarness::triggerPath),
                         QLatin1String(VoiceRegressionHarness::triggerInterface),
                         QLatin1String(VoiceRegressionHarness::triggerMember), this, SLOT(trigger(QDBusMessage)));
    // The bus is asked for the signal's route without waiting for its answer, so a trigger
    // posted right after could pass before the route exists and be lost. The bus handles a
    // connection's messages in order: the answer to a later call on it means the route is in place.
    if (m_connected) {
        const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
        // Blocks for up to 10 seconds. Without a proper reply the observer counts as not
        // connected, even though the subscription call itself succeeded.
        m_connected = m_bus.call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
    }
}

VoiceRegressionTriggerObserver::~VoiceRegressionTriggerObserver()
{
    if (m_connected)
        m_bus.disconnect(QString(), QLatin1String(VoiceRegressionHarness::triggerPath),
                         QLatin1String(VoiceRegressionHarness::triggerInterface),
                         QLatin1String(VoiceRegressionHarness::triggerMember), this, SLOT(trigger(QDBusMessage)));
}

// Accepts the map still packed as a D-Bus argument, with text or variant values, or already
// unpacked as a QVariantMap. All three end up as one QVariantMap for receiveTrigger(); any other
// shape is dropped silently.
void VoiceRegressionTriggerObserver::trigger(const QDBusMessage& message)
{
    if (!m_harness || message.arguments().isEmpty())
        return;
    // Anyone on the bus can send a signal; only our own user may drive the run. A sender
    // that is gone before we can ask (dbus-send) cannot be told apart from another user's.
    if (!senderIsOurUser(message.service())) {
        if (m_harness)
            m_harness->refuseTrigger(message.service());
        return;
    }
    QVariantMap info;
    const QVariant first = message.arguments().constFirst();
    if (first.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = first.value<QDBusArgument>();
        // The signature is compared before reading, because the target type must match what the
        // argument holds.
        if (argument.currentSignature() == QLatin1String("a{ss}")) {
            QMap<QString, QString> strings;
            argument >> strings;
            for (auto it = strings.cbegin(); it != strings.cend(); ++it)
                info.insert(it.key(), it.value());
        } else if (argument.currentSignature() == QLatin1String("a{sv}")) {
            argument >> info;
        } else {
            return;
        }
    } else if (first.typeId() == QMetaType::QVariantMap) {
        info = first.toMap();
    } else {
        return;
    }
    m_harness->receiveTrigger(info);
}

// Asks the bus daemon which Unix user owns the sender's connection, so the answer does not rest on
// anything the sender claims. It blocks for up to 2 seconds, and an empty name, a timeout or an
// error reply all count as a refusal.
bool VoiceRegressionTriggerObserver::senderIsOurUser(const QString& sender) const
{
    if (sender.isEmpty())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetConnectionUnixUser"));
    call << sender;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().toUInt() == ::getuid();
}
