/*
 * Locks a conversation at recording start, hands out its stored messages if a new lookup still
 * finds the same target, and records insertions and their edits under it. Lookups race a deadline,
 * and cancellation tokens double as completion signals that let one coroutine wait for another.
 * Two random ids mark what is current: one changes with each recording, both change with the
 * preference, and coroutines compare their saved id after a suspension. Writes form a chain in
 * which each waits for the one before, and history is read after the chain's last write has
 * finished.
 */
#include "llm/sentcontext/VoiceSentContextController.h"

#include "configuration/AppConfiguration.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/CancellationToken.h"
#include "llm/client/LLMText.h"
#include "llm/sentcontext/SimulatedVoiceConversationLocator.h"
#include "llm/sentcontext/VoiceSentHistoryQueue.h"
#include "llm/sentcontext/VoiceSentHistoryStore.h"
#include "platform/Clock.h"
#include "platform/PlatformServices.h"
#include "platform/RunningApplications.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QTimer>

#include <mutex>

namespace {

using namespace std::chrono_literals;

// The timeout log in lookupDeadline spells out 1500 as text, so a new value here has to be copied
// there.
constexpr auto lookupBound = 1500ms;
// A backstop for waits that the lookup bound already ends; only a broken peer reaches it.
constexpr auto completionBackstop = 30s;

// Guards sharedServices alone; the copy used by the shared controller is read without it.
std::mutex sharedMutex;
std::optional<PlatformServices> sharedServices;

const QString targetUnavailable = QStringLiteral("target_unavailable");

// Signals the completion of a task however it ends.
struct Finisher {
    // Held as a local of a coroutine, it fires when the frame is torn down, so an early co_return
    // or an exception wakes the waiters just as a normal end does.
    std::shared_ptr<CancellationToken> done;
    ~Finisher()
    {
        if (done)
            done->cancel();
    }
};

// Tasks are made in a statement of their own and then awaited: GCC 12 destroys
// temporaries of a co_await expression twice.
QCoro::Task<> waitUntilDone(std::shared_ptr<CancellationToken> done)
{
    // A token that has already fired will not emit again, so awaiting its signal would last until
    // the 30 s backstop. Null means there was nothing to wait for.
    if (!done || done->isCancelled())
        co_return;
    const auto finished = co_await qCoro(done.get(), &CancellationToken::cancelled, completionBackstop);
    Q_UNUSED(finished);
}

// One bounded lookup: settled once, by the lookup or by the deadline, whichever is first.
struct LookupRace {
    bool resumed = false;
    std::optional<VoiceChatTarget> result;
    std::shared_ptr<CancellationToken> settled = CancellationToken::make();

    // The flag and the result are stored before the token is cancelled, because that signal wakes
    // boundedTarget, which then reads the result. Callers test `resumed` first; a second call
    // would overwrite the answer.
    void settle(std::optional<VoiceChatTarget> target)
    {
        resumed = true;
        result = std::move(target);
        settled->cancel();
    }
};

// Pointers and the locked target come in by value: the caller does not await this task, so the
// frame must own what it uses after the suspension.
QCoro::Task<> lookUp(std::shared_ptr<VoiceConversationLocator> locator, std::shared_ptr<LookupRace> race,
                     std::optional<VoiceChatTarget> locked)
{
    const VoiceConversationLocation location = co_await locator->currentLocation();
    // An answer after the deadline is dropped without a trace.
    if (race->resumed)
        co_return;
    std::optional<VoiceChatTarget> result = location.target;
    // A slow lookup that found only the window while the quick reading still shows the
    // locked conversation in that window of that account keeps the lock.
    if (location.scope == VoiceConversationScope::window && locked && locked->canReuseHistory() && location.target
        && location.target->bundleIdentifier == locked->bundleIdentifier
        && location.target->windowIdentifier == locked->windowIdentifier
        && location.target->accountIdentifier == locked->accountIdentifier
        && locator->currentLocationImmediately().target == locked) {
        // Example: the lock is a conversation in window 7 and the full lookup reports just window
        // 7 under the same account. If the immediate reading still equals the lock, the lock is
        // the answer; otherwise the plain window is, and callers see it as a different target.
        result = locked;
        ORVANE_LOG(QStringLiteral("voiceSentContext revalidated reason=conversation_lookup_degraded scope=") + locked->scopeDescription()
                   + QStringLiteral(" source=") + locked->scopeSource + QStringLiteral(" lookupSource=") + location.source
                   + QStringLiteral(" lookupReason=") + location.reason.value_or(QStringLiteral("none"))
                   + QStringLiteral(" window=") + locked->windowIdentifier + QStringLiteral(" scopeDigest=")
                   + locked->scopeDigest());
    }
    ORVANE_LOG(QStringLiteral("voiceConversation recognition stage=target_lookup scope=") + toString(location.scope)
               + QStringLiteral(" source=") + location.source + QStringLiteral(" reason=")
               + location.reason.value_or(QStringLiteral("none")) + QStringLiteral(" window=")
               + (result ? result->windowIdentifier : QStringLiteral("nil")));
    race->settle(result);
}

// The clock is held by reference across the sleep, so it has to outlive a pending deadline even
// when the controller does not.
QCoro::Task<> lookupDeadline(Clock& clock, std::shared_ptr<LookupRace> race)
{
    co_await clock.sleep(lookupBound);
    if (race->resumed)
        co_return;
    ORVANE_LOG(QStringLiteral(
        "voiceConversation recognition stage=target_lookup scope=unavailable reason=target_lookup_timeout timeoutMs=1500"));
    race->settle(std::nullopt);
}

} // namespace

// Both ids start as fresh random values, and the skip reason starts as unavailable, which is what
// polishingContext reports before a recording has locked anything.
VoiceSentContextController::VoiceSentContextController(VoiceSentHistoryStore& history,
                                                       QList<std::shared_ptr<VoiceConversationLocator>> adapters,
                                                       IsEnabled isEnabled, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_history(history)
    , m_adapters(std::move(adapters))
    , m_isEnabled(std::move(isEnabled))
    , m_clock(clock)
    , m_status(QStringLiteral(L10N_MARK("等待下一次语音输入。")))
    , m_recordingGeneration(QUuid::createUuid())
    , m_preferenceGeneration(QUuid::createUuid())
    , m_recordingSkipReason(targetUnavailable)
{
    m_historyQueue = std::make_unique<VoiceSentHistoryQueue>(m_history);
    // Pruning is put off until the event loop runs, and the queue then does the work. With `this`
    // as context the timer is dropped if the controller is destroyed first.
    QTimer::singleShot(0, this, [this] {
        m_historyQueue->submit([](VoiceSentHistoryStore& store) {
            store.prune();
            return true;
        });
    });
}

// Defined here because the unique_ptr needs the complete VoiceSentHistoryQueue type to delete it,
// and the header just declares it.
VoiceSentContextController::~VoiceSentContextController() = default;

VoiceSentContextController& VoiceSentContextController::shared()
{
    // Initialised once and not deleted, so no destructor of the controller runs at process exit.
    // The services are copied at that moment, under the lock.
    static VoiceSentContextController* instance = [] {
        PlatformServices* services = nullptr;
        {
            std::lock_guard lock(sharedMutex);
            // Kept for the life of the process, like the controller that uses its clock.
            services = new PlatformServices(sharedServices ? *sharedServices : PlatformServices::installed());
        }
        Clock& clock = services->clock ? *services->clock : Clock::system();
        return new VoiceSentContextController(
            VoiceSentHistoryStore::shared(), {std::make_shared<SimulatedVoiceConversationLocator>(clock)},
            [services] { return VoiceSentContextPreferences::isEnabled(AppConfiguration(*services)); }, clock);
    }();
    return *instance;
}

void VoiceSentContextController::useServicesForShared(const PlatformServices& services)
{
    {
        // Has an effect on the shared controller if it runs before the first shared() call;
        // afterwards the controller keeps the copy it was built with.
        std::lock_guard lock(sharedMutex);
        sharedServices = services;
    }
    VoiceSentHistoryStore::useServicesForShared(services);
}

void VoiceSentContextController::setStatus(const QString& status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged(m_status);
}

void VoiceSentContextController::beginRecording(const std::optional<RunningApplication>& application)
{
    if (!application) {
        beginRecording(std::nullopt, std::nullopt);
        return;
    }
    // The returned task is dropped on purpose: a QCoro task starts at once and goes on running
    // when its Task object is destroyed.
    beginRecording(application->localizedName, application->bundleIdentifier);
}

// Starts from a blank state whatever the outcome: the previous capture is cancelled, its id
// replaced and its target forgotten before any check can return. A capture still suspended then
// notices at its next check and leaves the new recording's state alone.
std::optional<QCoro::Task<>> VoiceSentContextController::beginRecording(const std::optional<QString>& applicationName,
                                                                        const std::optional<QString>& bundleIdentifier)
{
    if (m_captureCancel)
        m_captureCancel->cancel();
    m_recordingGeneration = QUuid::createUuid();
    m_recordingTarget.reset();
    m_recordingSkipReason = targetUnavailable;
    m_applicationName = applicationName;
    // Lower-cased once here; capture and observeZenuInsertion lower-case the target's identifier
    // before comparing, so differences in case do not matter.
    m_applicationIdentifier = bundleIdentifier ? std::optional<QString>(bundleIdentifier->toLower()) : std::nullopt;

    if (!m_isEnabled() || m_clearingHistory) {
        setStatus(QStringLiteral(L10N_MARK("本人窗口上下文已关闭。")));
        return std::nullopt;
    }
    if (m_applicationIdentifier) {
        // The first adapter that supports the application wins, so the order of the list is the
        // priority.
        for (const auto& adapter : m_adapters) {
            if (!adapter->supports(*m_applicationIdentifier))
                continue;
            // Pending work is cancelled when the adapter changes; a new recording with the same
            // adapter leaves it running, so edits of the last insertion can still arrive.
            if (m_activeAdapter && m_activeAdapter != adapter)
                m_activeAdapter->cancelPending();
            m_activeAdapter = adapter;
            // Fresh tokens for this capture. They are set before the call because capture runs at
            // once up to its first suspension, and polishingContext waits on m_captureDone.
            m_captureCancel = CancellationToken::make();
            m_captureDone = CancellationToken::make();
            return capture(adapter, m_recordingGeneration, *m_applicationIdentifier, m_captureCancel, m_captureDone);
        }
    }
    if (m_activeAdapter)
        m_activeAdapter->cancelPending();
    m_activeAdapter.reset();
    setStatus(QStringLiteral(L10N_MARK("未识别目标应用，不使用本人窗口历史。")));
    ORVANE_LOG(QStringLiteral("voiceSentContext skipped reason=target_application_unavailable"));
    return std::nullopt;
}

// Locks the target in two steps: a quick reading gives a provisional lock, then the bounded lookup
// confirms or replaces it. The tokens are parameters, not members, since a later recording
// replaces the members while this one may still be suspended.
QCoro::Task<> VoiceSentContextController::capture(std::shared_ptr<VoiceConversationLocator> locator, QUuid generation,
                                                  QString applicationIdentifier,
                                                  std::shared_ptr<CancellationToken> cancelled,
                                                  std::shared_ptr<CancellationToken> done)
{
    const Finisher finisher{done};
    const QPointer<VoiceSentContextController> self(this);
    // The quick reading (off the main thread) first: a conversation it shows is the lock
    // the full lookup may keep.
    QCoro::Task<VoiceConversationLocation> quick = locator->currentLocationQuickly();
    const VoiceConversationLocation initial = co_await std::move(quick);
    // The pointer is tested first, as the id is a member and must not be read once the controller
    // is gone. The same order holds after the other suspensions.
    if (!self || cancelled->isCancelled() || generation != m_recordingGeneration)
        co_return;
    // Set before boundedTarget is called, which copies m_recordingTarget as the lock a degraded
    // lookup may fall back on.
    if (initial.scope == VoiceConversationScope::conversation)
        m_recordingTarget = initial.target;
    QCoro::Task<std::optional<VoiceChatTarget>> lookup = boundedTarget(locator);
    const std::optional<VoiceChatTarget> resolved = co_await std::move(lookup);
    if (!self || cancelled->isCancelled() || generation != m_recordingGeneration)
        co_return;
    if (!resolved || !resolved->isReliable() || resolved->bundleIdentifier.toLower() != applicationIdentifier) {
        setStatus(QStringLiteral(L10N_MARK("未锁定目标窗口，不使用本人窗口历史。")));
        ORVANE_LOG(QStringLiteral("voiceSentContext skipped reason=target_unavailable"));
        co_return;
    }
    // Example: the quick reading shows conversation A and the full lookup finds B, so the user
    // switched in between and neither is locked. The stored reason later becomes the history
    // status in polishingContext. A quick reading of a mere window is not compared, since the full
    // lookup is expected to be more exact.
    if (initial.scope == VoiceConversationScope::conversation && initial.target != resolved) {
        m_recordingTarget.reset();
        m_recordingSkipReason = QStringLiteral("target_changed_at_recording_start");
        setStatus(QStringLiteral(L10N_MARK("录音开始时聊天已切换，本次不带入旧上下文。")));
        ORVANE_LOG(QStringLiteral("voiceSentContext skipped reason=target_changed_at_recording_start initialScope=")
                   + toString(initial.scope) + QStringLiteral(" resolvedScope=") + resolved->scopeDescription()
                   + QStringLiteral(" source=") + resolved->scopeSource + QStringLiteral(" window=")
                   + resolved->windowIdentifier + QStringLiteral(" scopeDigest=") + resolved->scopeDigest());
        co_return;
    }
    m_recordingTarget = resolved;
    // The previous dictation's write lands before its history is read.
    if (m_storageDone) {
        QCoro::Task<> writes = waitUntilDone(m_storageDone);
        co_await std::move(writes);
        if (!self)
            co_return;
    }
    // Read for the count in the status and the log; polishingContext reads the messages again when
    // it needs them.
    const QStringList messages = resolved->canReuseHistory() ? m_history.messages(*resolved) : QStringList();
    if (cancelled->isCancelled() || generation != m_recordingGeneration || !m_isEnabled())
        co_return;
    const bool conversation = resolved->scope == VoiceConversationScope::conversation;
    setStatus(conversation ? QStringLiteral(L10N_MARK("已关联当前聊天会话，本人近期 Zenu 输入 {0} 条。"))
                                 .replace(QStringLiteral("{0}"), QString::number(messages.size()))
                           : QStringLiteral(L10N_MARK("当前聊天会话无法可靠确认，本次不带入旧上下文。")));
    ORVANE_LOG(QStringLiteral("voiceSentContext ready count=") + QString::number(messages.size())
               + QStringLiteral(" chars=") + QString::number(LLMText::characterCount(messages.join(QString())))
               + QStringLiteral(" scope=") + resolved->scopeDescription() + QStringLiteral(" source=")
               + resolved->scopeSource + QStringLiteral(" reason=")
               + (conversation ? QStringLiteral("identified") : QStringLiteral("conversation_unavailable"))
               + QStringLiteral(" window=") + resolved->windowIdentifier + QStringLiteral(" scopeDigest=")
               + resolved->scopeDigest());
}

// Starts the lookup and the deadline together and returns whichever settles the race first. With
// an answer after 200 ms, the deadline wakes at 1500 ms, sees the race settled and leaves. A
// timeout and a lookup that found no target both come back as nullopt, so callers cannot tell them
// apart.
QCoro::Task<std::optional<VoiceChatTarget>>
VoiceSentContextController::boundedTarget(std::shared_ptr<VoiceConversationLocator> locator)
{
    // Everything of the controller is read before the first suspension.
    const std::optional<VoiceChatTarget> locked = m_recordingTarget;
    Clock& clock = m_clock;
    const auto race = std::make_shared<LookupRace>();
    lookUp(locator, race, locked);
    // Never cancelled: when the lookup wins it wakes at the bound and does nothing.
    lookupDeadline(clock, race);
    // A locator that answers without suspending settles the race inside the lookUp call. Its
    // signal has then already gone out, and awaiting it would run into the backstop.
    if (!race->resumed) {
        const auto settled = co_await qCoro(race->settled.get(), &CancellationToken::cancelled, completionBackstop);
        Q_UNUSED(settled);
    }
    co_return race->result;
}

// The result when no history may be used: terms are chosen from the transcript alone, with an
// empty message list, and the recorded application name is preferred to the fallback.
VoicePolishingContext VoiceSentContextController::contextWithoutHistory(const QString& transcript,
                                                                        const QList<DictionaryEntry>& entries,
                                                                        AssistantSpace space,
                                                                        const std::optional<QString>& fallbackName,
                                                                        const QString& historyStatus) const
{
    VoicePolishingContext context;
    context.applicationName = m_applicationName ? m_applicationName : fallbackName;
    context.terms = VoicePolishingContext::selectTerms(entries, space, transcript, {});
    context.historyStatus = historyStatus;
    context.historyScope = QStringLiteral("not_attempted");
    return context;
}

// Waits for the running capture and the last write, then looks the target up again before reading
// history. Each way out returns a usable context, so a lost target costs the messages, not the
// dictation.
QCoro::Task<VoicePolishingContext> VoiceSentContextController::polishingContext(QString transcript,
                                                                                QList<DictionaryEntry> entries,
                                                                                AssistantSpace space,
                                                                                std::optional<QString> fallbackApplicationName)
{
    const QPointer<VoiceSentContextController> self(this);
    // Saved before the waits, so a recording that starts during them makes this request stale at
    // the check after the lookup.
    const QUuid generation = m_recordingGeneration;
    // Uses nothing of the controller, just the coroutine's own parameters, so it can still build a
    // result after the controller is destroyed.
    const auto gone = [&] {
        VoicePolishingContext context;
        context.applicationName = fallbackApplicationName;
        context.terms = VoicePolishingContext::selectTerms(entries, space, transcript, {});
        context.historyStatus = QStringLiteral("target_changed");
        return context;
    };
    if (m_captureDone) {
        QCoro::Task<> captured = waitUntilDone(m_captureDone);
        co_await std::move(captured);
        if (!self)
            co_return gone();
    }
    if (m_storageDone) {
        QCoro::Task<> writes = waitUntilDone(m_storageDone);
        co_await std::move(writes);
        if (!self)
            co_return gone();
    }
    // Being disabled outranks the reason left by the capture, which is either the initial
    // unavailable or a change at recording start.
    const QString statusWord = m_isEnabled() ? m_recordingSkipReason : QStringLiteral("disabled");
    if (!m_isEnabled() || m_clearingHistory || !m_recordingTarget || !m_activeAdapter)
        co_return contextWithoutHistory(transcript, entries, space, fallbackApplicationName, statusWord);

    // Copied because a new recording or a preference change may reset the member while the lookup
    // is suspended.
    const VoiceChatTarget target = *m_recordingTarget;
    QCoro::Task<std::optional<VoiceChatTarget>> lookup = boundedTarget(m_activeAdapter);
    const std::optional<VoiceChatTarget> current = co_await std::move(lookup);
    if (!self)
        co_return gone();
    // An empty optional differs from any target, so a lookup that timed out counts as a changed
    // target and yields no messages.
    if (generation != m_recordingGeneration || current != target || !m_isEnabled()) {
        ORVANE_LOG(QStringLiteral("voiceSentContext skipped reason=target_changed"));
        co_return contextWithoutHistory(transcript, entries, space, fallbackApplicationName,
                                        QStringLiteral("target_changed"));
    }
    const QStringList messages = target.canReuseHistory() ? m_history.messages(target) : QStringList();

    VoicePolishingContext context;
    context.applicationName = m_applicationName ? m_applicationName : fallbackApplicationName;
    context.historyScope = target.scopeDescription();
    context.historyScopeDigest = target.scopeDigest();
    context.historyWindowIdentifier = target.windowIdentifier;
    if (generation == m_recordingGeneration && m_isEnabled() && !m_clearingHistory) {
        context.conversationTarget = target.conversationTargetDescription();
        context.ownMessages = messages;
        switch (target.scope) {
        case VoiceConversationScope::conversation:
            context.historyStatus = messages.isEmpty() ? QStringLiteral("empty_conversation")
                                                       : QStringLiteral("available_conversation");
            break;
        case VoiceConversationScope::window:
            context.historyStatus = QStringLiteral("window_only");
            break;
        case VoiceConversationScope::unavailable:
            context.historyStatus = QStringLiteral("conversation_unavailable");
            break;
        }
    } else {
        context.historyStatus = m_isEnabled() ? QStringLiteral("target_changed") : QStringLiteral("disabled");
    }
    // Selected last, because the choice of terms also takes the messages just placed in the
    // context.
    context.terms = VoicePolishingContext::selectTerms(entries, space, transcript, context.ownMessages);
    co_return context;
}

// Makes its checks synchronously, so nullopt tells the caller at once that no task was started.
// Blank text is refused, but text that passes is handed on untrimmed.
std::optional<QCoro::Task<>> VoiceSentContextController::observeZenuInsertion(const QString& text)
{
    if (!m_isEnabled() || m_clearingHistory || !m_activeAdapter)
        return std::nullopt;
    if (LLMText::trimmed(text).isEmpty() || !m_recordingTarget)
        return std::nullopt;
    const VoiceChatTarget target = *m_recordingTarget;
    // Only a conversation told apart can reuse its inputs; a window's own would be kept
    // on disk for nothing.
    if (!target.canReuseHistory()) {
        ORVANE_LOG(QStringLiteral("voiceSentContext skipped reason=window_only_at_insertion"));
        return std::nullopt;
    }
    if (!target.isReliable() || !m_applicationIdentifier || target.bundleIdentifier.toLower() != *m_applicationIdentifier) {
        ORVANE_LOG(QStringLiteral("voiceSentContext skipped reason=target_changed_at_insertion"));
        return std::nullopt;
    }
    return recordInsertion(text, target, m_activeAdapter);
}

QCoro::Task<> VoiceSentContextController::recordInsertion(QString text, VoiceChatTarget target,
                                                          std::shared_ptr<VoiceConversationLocator> adapter)
{
    const QPointer<VoiceSentContextController> self(this);
    // The preference id, not the recording id: starting the next dictation must not discard the
    // record of this one, while switching the feature or clearing history must.
    const QUuid generation = m_preferenceGeneration;
    QCoro::Task<VoiceConversationLocation> reading = adapter->currentLocationQuickly();
    const std::optional<VoiceChatTarget> current = (co_await std::move(reading)).target;
    if (!self || generation != m_preferenceGeneration || !m_isEnabled() || m_clearingHistory)
        co_return;
    // A conversation known by its title may show up as its window only in a quick
    // reading; the write checks it with a full lookup.
    const bool unchanged = current == target
        || (target.isTitleScoped() && current && current->scope == VoiceConversationScope::window
            && current->bundleIdentifier == target.bundleIdentifier
            && current->windowIdentifier == target.windowIdentifier);
    if (!unchanged) {
        ORVANE_LOG(QStringLiteral("voiceSentContext skipped reason=target_changed_at_insertion"));
        co_return;
    }
    const VoiceInputMessage message{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), text, m_clock.now()};
    // Queued before edits are observed, so the insertion stands ahead of its edits in the chain
    // and updateInput finds the receipt already handled.
    QCoro::Task<> first = queueWrite(Write{generation, target, false, adapter,
                                           [message, target](VoiceSentHistoryStore& store, const QUuid& ticket) {
                                               return store.recordInput(message, target, ticket);
                                           }});
    const QString receipt = message.receiptIdentifier;
    // The callback may come long after this coroutine has ended, so it holds copies and a QPointer
    // instead of `this`.
    adapter->observeZenuInsertion(text, target, [self, generation, target, adapter, receipt](QString edited) {
        return editReceived(self, generation, target, adapter, receipt, std::move(edited));
    });
    co_await std::move(first);
}

// Static, because the callback can arrive after the controller is destroyed; `self` is tested
// before any member is touched. The receipt ties the edit to the input recorded earlier, and the
// write then takes its turn in the chain.
QCoro::Task<> VoiceSentContextController::editReceived(QPointer<VoiceSentContextController> self, QUuid generation,
                                                       VoiceChatTarget target,
                                                       std::shared_ptr<VoiceConversationLocator> locator,
                                                       QString receiptIdentifier, QString edited)
{
    if (!self || generation != self->m_preferenceGeneration || !self->m_isEnabled())
        co_return;
    Write write{generation, target, true, locator,
                [receiptIdentifier, edited, target](VoiceSentHistoryStore& store, const QUuid& ticket) {
                    return store.updateInput(receiptIdentifier, edited, target, ticket);
                }};
    QCoro::Task<> queued = self->queueWrite(std::move(write));
    co_await std::move(queued);
}

// A plain function, so the chain is extended in call order before anything suspends. For writes A,
// B and C, B waits for A's token and C for B's. If B is skipped, its token still fires on exit and
// C goes on.
QCoro::Task<> VoiceSentContextController::queueWrite(Write write)
{
    const std::shared_ptr<CancellationToken> previous = m_storageDone;
    const std::shared_ptr<CancellationToken> done = CancellationToken::make();
    m_storageDone = done;
    return runWrite(std::move(write), previous, done);
}

QCoro::Task<> VoiceSentContextController::runWrite(Write write, std::shared_ptr<CancellationToken> previous,
                                                   std::shared_ptr<CancellationToken> done)
{
    const Finisher finisher{done};
    const QPointer<VoiceSentContextController> self(this);
    if (previous) {
        QCoro::Task<> earlier = waitUntilDone(previous);
        co_await std::move(earlier);
        if (!self)
            co_return;
    }
    // Evaluated anew after suspensions, since the preference, the switch or a clear may have
    // changed while the write was waiting for its turn.
    const auto current = [&] {
        return write.generation == m_preferenceGeneration && m_isEnabled() && !m_clearingHistory;
    };
    if (!current())
        co_return;
    // The full check that recordInsertion puts off for conversations known by title. It also
    // applies to edits, and a timeout gives nullopt, which differs from the target and drops the
    // write.
    if (write.target.isTitleScoped() && write.validationAdapter) {
        QCoro::Task<std::optional<VoiceChatTarget>> lookup = boundedTarget(write.validationAdapter);
        const std::optional<VoiceChatTarget> found = co_await std::move(lookup);
        if (!self)
            co_return;
        if (!current() || found != write.target) {
            ORVANE_LOG(QStringLiteral("voiceSentContext skipped reason=title_changed_at_")
                       + (write.isEdit ? QStringLiteral("edit") : QStringLiteral("insertion")));
            co_return;
        }
    }
    const QUuid ticket = m_history.ticket();
    if (!current())
        co_return;
    // The job takes its own copies of the operation and the ticket and does not reach into the
    // controller, whose members belong to the main thread.
    QFuture<bool> outcome = m_historyQueue->submit(
        [operation = write.operation, ticket](VoiceSentHistoryStore& store) { return operation(store, ticket); });
    // The coroutine stays alive until the store has answered, so its completion token fires after
    // the save and the next write or history read comes behind it.
    const bool saved = co_await outcome;
    if (!self || write.generation != m_preferenceGeneration)
        co_return;
    // False covers both a failed save and an operation that changed nothing, hence the combined
    // wording.
    if (!saved)
        setStatus(QStringLiteral(L10N_MARK("本人近期输入未保存或没有变化。")));
    else if (write.isEdit)
        setStatus(QStringLiteral(L10N_MARK("已更新本人近期输入。")));
    else
        setStatus(QStringLiteral(L10N_MARK("已记录一条本人近期输入。")));
    ORVANE_LOG(QStringLiteral("voiceSentContext ") + (write.isEdit ? QStringLiteral("input_updated") : QStringLiteral("input_recorded"))
               + QStringLiteral(" saved=") + (saved ? QStringLiteral("true") : QStringLiteral("false"))
               + QStringLiteral(" scope=") + write.target.scopeDescription() + QStringLiteral(" window=")
               + write.target.windowIdentifier + QStringLiteral(" scopeDigest=") + write.target.scopeDigest());
}

// Replacing the recording id stops captures and polishing requests in progress; replacing the
// preference id stops writes not yet submitted and edits still to come. A write the queue already
// holds runs on, but no longer updates the status.
void VoiceSentContextController::preferenceChanged()
{
    if (m_captureCancel)
        m_captureCancel->cancel();
    m_recordingGeneration = QUuid::createUuid();
    m_preferenceGeneration = QUuid::createUuid();
    m_recordingTarget.reset();
    for (const auto& adapter : m_adapters)
        adapter->cancelPending();
    setStatus(m_isEnabled() ? QStringLiteral(L10N_MARK("等待下一次语音输入。"))
                            : QStringLiteral(L10N_MARK("本人窗口上下文已关闭。")));
}

QCoro::Task<> VoiceSentContextController::clearHistory()
{
    const QPointer<VoiceSentContextController> self(this);
    // Raised before the first suspension, so no new insertion can join the chain while this waits
    // for its end.
    m_clearingHistory = true;
    preferenceChanged();
    // Stale writes in the chain end quickly without saving, and one already submitted lands before
    // the clear, which then removes it as well.
    if (m_storageDone) {
        QCoro::Task<> writes = waitUntilDone(m_storageDone);
        co_await std::move(writes);
        if (!self)
            co_return;
    }
    QFuture<bool> outcome = m_historyQueue->submit([](VoiceSentHistoryStore& store) { return store.clear(); });
    const bool cleared = co_await outcome;
    if (!self)
        co_return;
    // Lowered after a failure too; otherwise recording and history would stay off until a later
    // clear.
    m_clearingHistory = false;
    setStatus(cleared ? QStringLiteral(L10N_MARK("本人窗口输入历史已清空。"))
                      : QStringLiteral(L10N_MARK("历史清空失败，请检查本机存储权限。")));
}
