#pragma once

#include "llm/sentcontext/VoiceChatTarget.h"
#include "llm/sentcontext/VoiceConversationLocator.h"
#include "llm/polishing/VoicePolishingContext.h"
#include "model/assistant/AssistantSpace.h"
#include "model/DictionaryEntry.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class CancellationToken;
class Clock;
class VoiceSentHistoryQueue;
class VoiceSentHistoryStore;
struct PlatformServices;
struct RunningApplication;

// Gives the polishing prompt the user's own recent inputs of the very conversation the
// dictation goes into, and never those of another: the conversation is locked when
// recording starts, checked again before history is handed out, and every insertion and
// its later edits are recorded under it through one serial chain of writes.
// Main thread only.
class VoiceSentContextController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
public:
    using IsEnabled = std::function<bool()>;

    // `clock` bounds the conversation lookups (1.5 s).
    VoiceSentContextController(VoiceSentHistoryStore& history,
                               QList<std::shared_ptr<VoiceConversationLocator>> adapters, IsEnabled isEnabled,
                               Clock& clock, QObject* parent = nullptr);
    ~VoiceSentContextController() override;

    // The process's controller, built on first use from the services given to
    // `useServicesForShared` (the installed ones otherwise), over the shared history
    // store and a locator that finds no conversation until a real one exists.
    static VoiceSentContextController& shared();
    static void useServicesForShared(const PlatformServices& services);

    // A one-line Simplified Chinese text of what it last did (translated for display).
    QString status() const { return m_status; }

    // Recording starts into `application` (none when no application is in front).
    void beginRecording(const std::optional<RunningApplication>& application);
    // The same from its name and bundle identifier; the conversation capture it started,
    // none when it started none.
    std::optional<QCoro::Task<>> beginRecording(const std::optional<QString>& applicationName,
                                                const std::optional<QString>& bundleIdentifier);
    // The polishing context: dictionary terms always, own messages only for the
    // unchanged conversation locked at recording start. Never fails.
    QCoro::Task<VoicePolishingContext> polishingContext(QString transcript, QList<DictionaryEntry> entries,
                                                        AssistantSpace space,
                                                        std::optional<QString> fallbackApplicationName);
    // Records a pasted dictation under the locked conversation and follows its edits;
    // the task of the first write, none when nothing is recorded. Whether the conversation
    // is still in front is read off the main thread (the target may be waiting on our
    // clipboard right then); a change found there records nothing.
    std::optional<QCoro::Task<>> observeZenuInsertion(const QString& text);
    // The sent-context switch changed: forget the locked conversation and drop queued writes.
    void preferenceChanged();
    QCoro::Task<> clearHistory();

signals:
    void statusChanged(const QString& status);

private:
    struct Write {
        QUuid generation;
        VoiceChatTarget target;
        bool isEdit = false;
        std::shared_ptr<VoiceConversationLocator> validationAdapter;
        std::function<bool(VoiceSentHistoryStore&, const QUuid& ticket)> operation;
    };

    void setStatus(const QString& status);
    QCoro::Task<> capture(std::shared_ptr<VoiceConversationLocator> locator, QUuid generation,
                          QString applicationIdentifier, std::shared_ptr<CancellationToken> cancelled,
                          std::shared_ptr<CancellationToken> done);
    QCoro::Task<> recordInsertion(QString text, VoiceChatTarget target, std::shared_ptr<VoiceConversationLocator> adapter);
    QCoro::Task<std::optional<VoiceChatTarget>> boundedTarget(std::shared_ptr<VoiceConversationLocator> locator);
    VoicePolishingContext contextWithoutHistory(const QString& transcript, const QList<DictionaryEntry>& entries,
                                                AssistantSpace space, const std::optional<QString>& fallbackName,
                                                const QString& historyStatus) const;
    QCoro::Task<> queueWrite(Write write);
    QCoro::Task<> runWrite(Write write, std::shared_ptr<CancellationToken> previous,
                           std::shared_ptr<CancellationToken> done);
    static QCoro::Task<> editReceived(QPointer<VoiceSentContextController> self, QUuid generation,
                                      VoiceChatTarget target, std::shared_ptr<VoiceConversationLocator> locator,
                                      QString receiptIdentifier, QString edited);

    VoiceSentHistoryStore& m_history;
    // Every change of the history runs there, off this thread.
    std::unique_ptr<VoiceSentHistoryQueue> m_historyQueue;
    const QList<std::shared_ptr<VoiceConversationLocator>> m_adapters;
    const IsEnabled m_isEnabled;
    Clock& m_clock;

    QString m_status;
    QUuid m_recordingGeneration;
    QUuid m_preferenceGeneration;
    std::optional<VoiceChatTarget> m_recordingTarget;
    QString m_recordingSkipReason;
    std::optional<QString> m_applicationName;
    std::optional<QString> m_applicationIdentifier;
    std::shared_ptr<VoiceConversationLocator> m_activeAdapter;
    // Cancellation and completion of the current capture; completion of the last write.
    std::shared_ptr<CancellationToken> m_captureCancel;
    std::shared_ptr<CancellationToken> m_captureDone;
    std::shared_ptr<CancellationToken> m_storageDone;
    bool m_clearingHistory = false;
};
