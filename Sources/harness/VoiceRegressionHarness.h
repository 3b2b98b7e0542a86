#pragma once

#include "voice/VoiceFlowSeams.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class AppLogger;
class Clock;
class QJsonObject;

// Scripted voice-input cases against a normally launched copy: an outside driver posts
// commands on the session bus, they go through the hot-key router as the real keys would,
// and every case the voice flow completes leaves one JSON result in the run folder
// ("<data>/VoiceRegression/<runID>/"), next to a ready.json written once the main content
// has first appeared. Without "--voice-input-regression" every operation does nothing.
// Main thread only.
class VoiceRegressionHarness final : public QObject, public VoiceInputRegressionHarness {
    Q_OBJECT
public:
    static constexpr const char* enableFlag = "--voice-input-regression";
    static constexpr const char* runIDFlag = "--voice-regression-run-id";
    static constexpr const char* triggerPath = "/com/kestrion/orvane";
    static constexpr const char* triggerInterface = "com.kestrion.orvane";
    static constexpr const char* triggerMember = "voiceRegressionTrigger";
    // Withdraws a preparation made by "prime".
    static constexpr const char* cancelPrimeAction = "cancel_prime";

    // What the commands drive: the hot-key router with the dictation action, and the chat panel.
    struct Router {
        std::function<void(const QDateTime& triggeredAt)> prepare;
        std::function<void(const QDateTime& triggeredAt)> route;
        std::function<void(const QString& reason)> cancelPreparation;
        std::function<void()> showChatPanel;
    };
    struct Environment {
        // The launch arguments after the program's name.
        QStringList arguments;
        // The program's data folder ("…/Orvane").
        QString dataFolder;
        const Clock* clock = nullptr;
        AppLogger* logger = nullptr;
        qint64 processID = 0;
        std::function<QString()> polishingModel;
    };

    explicit VoiceRegressionHarness(Environment environment, QObject* parent = nullptr);
    ~VoiceRegressionHarness() override;

    static bool isRequested(const QStringList& arguments);
    // The value after the first run-id flag, sanitised; else "manual-<epoch seconds>".
    static QString runIDFrom(const QStringList& arguments, const QDateTime& now);
    // Letters and numbers of any script, "-" and "_"; "unknown" when nothing is left.
    static QString safePathComponent(const QString& text);

    void setRouter(Router router) { m_router = std::move(router); }
    QString runID() const { return m_runID; }
    QString runFolder() const;

    // Creates the run folder and listens for triggers of our own user on `bus`; the
    // returned object keeps the subscription. None while disabled.
    std::shared_ptr<QObject> installObserver(QDBusConnection bus);
    // One trigger's keys ("runID", "action", "caseID"); the sender is already checked.
    void receiveTrigger(const QVariantMap& info);
    void refuseTrigger(const QString& sender);
    // The trigger signal as a driver posts it: one a{ss}. The driver stays connected until
    // the run ends, so that its user can be checked.
    static QDBusMessage triggerMessage(const QString& runID, const QString& action, const QString& caseID);

    bool isEnabled() const override { return m_enabled; }
    bool shouldRunPolishingForCurrentCase() const override;
    void markContentReady() override;
    void recordRecordingStarted() override;
    void recordPreRollStarted(qint64 audioCaptureStartDelayMs, qint64 recorderPrepareMs) override;
    void recordDuplicateStartIgnored() override;
    void complete(const QString& status, std::optional<QString> message, std::optional<QString> transcript,
        std::optional<QString> originalTranscript, std::optional<TranscriptionMetricSample> metric) override;

    // The running case, for tests and logs.
    std::optional<QString> currentCaseID() const;
    QStringList currentEvents() const;

private:
    struct CaseState {
        QString id;
        QDateTime startedAt;
        QStringList events;
        bool recordingStarted = false;
        std::optional<qint64> audioCaptureStartDelayMs;
        std::optional<qint64> recorderPrepareMs;
        bool forcePolishing = false;
    };
    void handle(const QString& action, const QString& caseID);
    void startCase(const QString& caseID, QStringList events, bool forcePolishing);
    // The command's router work runs on a later turn of the event loop, after the state change.
    void later(std::function<void()> work);
    bool writeJSON(const QJsonObject& object, const QString& path, QString* error) const;
    void log(const QString& line) const;
    QDateTime now() const;

    Environment m_environment;
    bool m_enabled = false;
    QString m_runID;
    QDateTime m_initializedAt;
    double m_initializedUptime = 0;
    std::optional<CaseState> m_case;
    bool m_hasMarkedContentReady = false;
    Router m_router;
};

// The bus side of the trigger: signals from a sender of another user are dropped.
class VoiceRegressionTriggerObserver final : public QObject {
    Q_OBJECT
public:
    VoiceRegressionTriggerObserver(QDBusConnection bus, VoiceRegressionHarness& harness);
    ~VoiceRegressionTriggerObserver() override;
    bool isConnected() const { return m_connected; }

private slots:
    void trigger(const QDBusMessage& message);

private:
    bool senderIsOurUser(const QString& sender) const;

    QDBusConnection m_bus;
    QPointer<VoiceRegressionHarness> m_harness;
    bool m_connected = false;
};
