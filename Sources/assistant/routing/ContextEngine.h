#pragma once

#include "model/assistant/AssistantNote.h"
#include "model/assistant/AssistantSnapshot.h"
#include "model/context/ContextPackage.h"
#include "model/context/EnvironmentContext.h"
#include "model/assistant/TaskFrame.h"
#include "platform/AccessibilityService.h"
#include "platform/RunningApplications.h"

#include <QCoro/QCoroTask>
#include <QRectF>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppConfiguration;
class Pasteboard;
class TargetAppInserter;
struct PlatformServices;

// Where a capture reads from: the accessibility trees, the applications, the pasteboard,
// and the insertion service's remembered target and caret rectangle.
struct ContextEngineServices {
    std::shared_ptr<AccessibilityService> accessibility;
    std::shared_ptr<RunningApplications> applications;
    std::shared_ptr<Pasteboard> pasteboard;
    // The application remembered as the current input's target; none: the frontmost one.
    std::function<std::optional<RunningApplication>()> targetApplication;
    // The remembered caret or field rectangle, for placing overlays.
    std::function<std::optional<QRectF>()> anchorRect;

    // Target and anchor from `inserter` (which must outlive the captures), when given.
    static ContextEngineServices from(const PlatformServices& platform, const TargetAppInserter* inserter);
};

struct ContextCaptureOptions {
    QString wakeSource = QStringLiteral("manual");
    // The application read; none: the services' target, else the one in front.
    std::optional<RunningApplication> application;
    std::optional<AssistantIntent> recentIntent;
    std::optional<QUrl> screenshotURL;
    bool includeClipboard = false;
    bool includeFocusedContext = true;
};

// What was on the user's screen when an assistant request started, and what context goes
// with the request to the model. Keeps no state.
namespace ContextEngine {

// Each accessibility call of a capture is bounded by this; the start-up refresh uses the shorter one.
inline constexpr std::chrono::milliseconds messagingTimeout {50};
inline constexpr std::chrono::milliseconds startupMessagingTimeout {40};
// The whole focus read: past it the capture goes on without focus facts.
inline constexpr std::chrono::milliseconds captureDeadline {500};

inline constexpr int textLimit = 900;
inline constexpr int clipboardLimit = 500;

// The environment of a request. The accessibility reads run off the main thread; the main
// thread is never blocked on another application. Never fails: what cannot be read is none.
QCoro::Task<EnvironmentContext> capture(ContextEngineServices services, ContextCaptureOptions options = {});

// The environment refreshed from its application's focus (the start-up read); unchanged
// when the application is gone or its focus cannot be read.
QCoro::Task<EnvironmentContext> captureVoiceStartupEnvironment(ContextEngineServices services,
                                                               EnvironmentContext environment);

// The context package of a request: guidance, the recent conversation (the session's
// notes when given, else what the conversation gate allows), the environment trimmed to
// what the need frame asks for, and the text as given.
ContextPackage assemble(const AppConfiguration& configuration, const QString& rawUserText, const TaskFrame& needFrame,
                        const EnvironmentContext& environment, const AssistantSnapshot& snapshot,
                        const std::optional<QList<AssistantNote>>& assistantConversationNotes);

// Trimmed; none when empty; longer than `max` characters: the first `max` and "...".
std::optional<QString> limited(const std::optional<QString>& text, int max);
// "x=120 y=640 w=300 h=22" (each truncated toward zero); none for a rectangle that has a
// coordinate that is not finite or does not fit a whole number.
std::optional<QString> anchorDescription(const std::optional<QRectF>& rect);

} // namespace ContextEngine
