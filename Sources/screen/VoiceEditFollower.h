#pragma once

#include "diagnostics/AppLogger.h"
#include "llm/sentcontext/VoiceChatTarget.h"
#include "llm/sentcontext/VoiceConversationLocator.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class AccessibilityService;
class CancellationToken;
class Clock;
class RunningApplications;

// Follows a dictated text in the chat field it was pasted into, for up to two minutes, and
// hands each new form of it to a callback; it stops as soon as the user leaves the
// conversation or the field, or the field no longer holds the text. At most one
// follows at a time. Lives on the main thread; the field is read on other threads, each
// read bounded by its own time-out.
class VoiceEditFollower {
public:
    // The conversation lookups of the locator that owns the follower.
    struct Lookups {
        std::function<VoiceConversationLocation()> immediate;
        std::function<QCoro::Task<VoiceConversationLocation>()> full;
        // The immediate lookup made of copies, for another thread to run: a poll then reads
        // the location, secure input and the field in one trip. Empty: `immediate` runs on
        // the main thread.
        std::function<std::function<VoiceConversationLocation()>()> detached;
    };

    static constexpr std::chrono::milliseconds pollInterval {250};
    static constexpr std::chrono::milliseconds titleScopedPollInterval {1000};
    static constexpr std::chrono::seconds followingLimit {120};
    // Before the text is first found in the field, a missing text is not yet a reason to stop.
    static constexpr std::chrono::seconds bindingGrace {2};

    VoiceEditFollower(AccessibilityService& service, RunningApplications& applications, Clock& clock, Lookups lookups,
        AppLogger& logger = AppLogger::shared());
    // Ends the running follower.
    ~VoiceEditFollower();
    VoiceEditFollower(const VoiceEditFollower&) = delete;
    VoiceEditFollower& operator=(const VoiceEditFollower&) = delete;

    // Ends any earlier following and follows `text` in the frontmost application's focused input.
    void start(const QString& text, const VoiceChatTarget& target, VoiceConversationLocator::EditedTextHandler onEditedText);
    void cancel();
    // A follower was started and has neither been cancelled nor ended by itself.
    bool isFollowing() const;

private:
    struct Run;
    static QCoro::Task<> follow(std::shared_ptr<Run> run);

    AccessibilityService& m_service;
    RunningApplications& m_applications;
    Clock& m_clock;
    Lookups m_lookups;
    AppLogger& m_logger;
    std::shared_ptr<Run> m_run;
};
