#include "assistant/routing/ContextEngine.h"

#include "assistant/routing/ConversationContextGate.h"
#include "configuration/AppConfiguration.h"
#include "configuration/PromptLibrary.h"
#include "diagnostics/AppLogger.h"
#include "insertion/AccessibilityFocusResolver.h"
#include "insertion/TargetAppInserter.h"
#include "llm/client/LLMText.h"
#include "platform/AccessibilityCalls.h"
#include "platform/Pasteboard.h"
#include "platform/PlatformServices.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFutureWatcher>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

ContextEngineServices ContextEngineServices::from(const PlatformServices& platform, const TargetAppInserter* inserter)
{
    ContextEngineServices services;
    services.accessibility = platform.accessibility;
    services.applications = platform.runningApplications;
    services.pasteboard = platform.pasteboard;
    if (inserter) {
        const RememberedTarget* target = &inserter->target();
        services.targetApplication = [target] { return target->targetApplicationSnapshot(); };
        services.anchorRect = [target] { return target->overlayAnchorRect(); };
    }
    return services;
}

namespace ContextEngine {
namespace {

const QString selectedTextAttribute = QStringLiteral("AXSelectedText");

// The focus facts read from one application.
struct FocusedAXContext {
    std::optional<QString> windowTitle;
    std::optional<QString> selectedText;
    std::optional<QString> focusedText;
    std::optional<QString> role;
    bool isSecureTextInput = false;
    std::optional<bool> hasTextInput;
};

std::optional<QString> stringAttribute(AccessibilityService& service, const std::optional<AccessibleElement>& element,
                                       const QString& attribute, AccessibilityService::Timeout timeout)
{
    if (!element)
        return std::nullopt;
    const AccessibleRead read = service.read(*element, attribute, timeout);
    if (read.error != AccessibilityError::success)
        return std::nullopt;
    if (const QString* text = std::get_if<QString>(&read.value))
        return *text;
    return std::nullopt;
}

// Blocking; each call bounded by `timeout`. Runs on the accessibility pool.
std::optional<FocusedAXContext> focusedContext(AccessibilityService& service, RunningApplications* applications,
                                               qint64 processIdentifier, AccessibilityService::Timeout timeout,
                                               bool prepareAccessibility)
{
    if (!service.isTrusted())
        return std::nullopt;
    const AccessibilityFocusResolver::Snapshot snapshot = AccessibilityFocusResolver::resolve(
        service, applications, processIdentifier, timeout, prepareAccessibility && applications);
    if (!snapshot.permitsBestEffortPaste())
        return std::nullopt;
    std::optional<AccessibleElement> element;
    if (snapshot.element) {
        element = AccessibilityFocusResolver::editableElement(service, *snapshot.element);
        if (!element)
            element = snapshot.element;
    }
    std::optional<AccessibleElement> window;
    if (const auto application = service.applicationElement(processIdentifier, timeout)) {
        const AccessibleRead read = service.read(*application, AccessibilityAttribute::focusedWindow, timeout);
        if (read.error == AccessibilityError::success) {
            if (const auto* found = std::get_if<AccessibleElement>(&read.value))
                window = *found;
        }
    }

    FocusedAXContext context;
    context.role = stringAttribute(service, element, AccessibilityAttribute::role, timeout);
    context.isSecureTextInput = element && AccessibilityFocusResolver::isSecureTextInput(service, *element);
    context.windowTitle = stringAttribute(service, window, AccessibilityAttribute::title, timeout);
    if (!context.isSecureTextInput) {
        context.selectedText = stringAttribute(service, element, selectedTextAttribute, timeout);
        if (context.selectedText && context.selectedText->isEmpty())
            context.selectedText.reset();
        context.focusedText = stringAttribute(service, element, AccessibilityAttribute::value, timeout);
    }
    if (element)
        context.hasTextInput = AccessibilityFocusResolver::textInputCapability(service, *element);
    return context;
}

// The focus read on the accessibility pool, awaited for at most `deadline`; past it the
// read is left to end on its own time-outs and its result is dropped.
QCoro::Task<std::optional<FocusedAXContext>> readFocus(std::shared_ptr<AccessibilityService> service,
                                                       std::shared_ptr<RunningApplications> applications,
                                                       qint64 processIdentifier, AccessibilityService::Timeout timeout,
                                                       bool prepareAccessibility)
{
    QFuture<std::optional<FocusedAXContext>> future = AccessibilityCalls::start(
        [service, applications, processIdentifier, timeout, prepareAccessibility] {
            return focusedContext(*service, applications.get(), processIdentifier, timeout, prepareAccessibility);
        });
    if (!future.isFinished()) {
        QFutureWatcher<std::optional<FocusedAXContext>> watcher;
        watcher.setFuture(future);
        co_await qCoro(&watcher, &QFutureWatcherBase::finished, captureDeadline);
    }
    if (!future.isFinished())
        co_return std::nullopt;
    co_return future.result();
}

QCoro::Task<std::optional<QString>> clipboardText(std::shared_ptr<Pasteboard> pasteboard)
{
    const PasteboardSnapshot snapshot = co_await pasteboard->snapshot();
    for (const PasteboardItem& item : snapshot.items) {
        if (const auto data = item.data(Pasteboard::textType))
            co_return QString::fromUtf8(*data);
    }
    co_return std::nullopt;
}

} // namespace

std::optional<QString> limited(const std::optional<QString>& text, int max)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = LLMText::trimmed(*text);
    if (trimmed.isEmpty())
        return std::nullopt;
    if (LLMText::characterCount(trimmed) <= max)
        return trimmed;
    return LLMText::leadingCharacters(trimmed, max) + QStringLiteral("...");
}

std::optional<QString> anchorDescription(const std::optional<QRectF>& rect)
{
    if (!rect)
        return std::nullopt;
    const double values[4] = {rect->x(), rect->y(), rect->width(), rect->height()};
    QStringList parts;
    const char* names[4] = {"x=", "y=", "w=", "h="};
    for (int i = 0; i < 4; ++i) {
        const double whole = std::trunc(values[i]);
        if (!std::isfinite(whole) || std::abs(whole) >= 9.2e18)
            return std::nullopt;
        parts.append(QLatin1String(names[i]) + QString::number(qint64(whole)));
    }
    return parts.join(QLatin1Char(' '));
}

QCoro::Task<EnvironmentContext> capture(ContextEngineServices services, ContextCaptureOptions options)
{
    std::optional<RunningApplication> application = options.application;
    if (!application && services.targetApplication)
        application = services.targetApplication();
    // Read before waiting: the insertion service may change while the front and the focus are read.
    const std::optional<QRectF> anchor = services.anchorRect ? services.anchorRect() : std::nullopt;
    if (!application && services.applications) {
        auto looking = services.applications->frontmostAsync();
        application = co_await std::move(looking);
    }
    std::optional<FocusedAXContext> focus;
    if (options.includeFocusedContext && application && services.accessibility) {
        focus = co_await readFocus(services.accessibility, services.applications, application->processIdentifier,
                                   messagingTimeout, false);
    }

    EnvironmentContext environment;
    environment.capturedAt = QDateTime::currentDateTimeUtc();
    if (application) {
        environment.frontmostAppName = application->localizedName;
        environment.bundleIdentifier = application->bundleIdentifier;
        environment.processIdentifier = application->processIdentifier;
    }
    environment.anchorRectDescription = anchorDescription(anchor);
    if (focus) {
        environment.windowTitle = focus->windowTitle;
        environment.hasFocusedTextInput = focus->hasTextInput;
        environment.focusedElementRole = focus->role;
        environment.isSecureTextInput = focus->isSecureTextInput;
        if (!focus->isSecureTextInput) {
            environment.selectedText = limited(focus->selectedText, textLimit);
            environment.focusedTextPreview = limited(focus->focusedText, textLimit);
        }
    }
    if (options.includeClipboard && services.pasteboard)
        environment.clipboardPreview = limited(co_await clipboardText(services.pasteboard), clipboardLimit);
    if (options.screenshotURL)
        environment.screenshotPath = options.screenshotURL->toLocalFile();
    environment.wakeSource = options.wakeSource;
    environment.recentIntent = options.recentIntent;
    co_return environment;
}

QCoro::Task<EnvironmentContext> captureVoiceStartupEnvironment(ContextEngineServices services,
                                                               EnvironmentContext environment)
{
    if (!environment.processIdentifier || !services.applications || !services.accessibility)
        co_return environment;
    auto finding = services.applications->applicationAsync(*environment.processIdentifier);
    const std::optional<RunningApplication> running = co_await std::move(finding);
    if (!running)
        co_return environment;
    const std::optional<FocusedAXContext> focus =
        co_await readFocus(services.accessibility, services.applications, *environment.processIdentifier,
                           startupMessagingTimeout, true);
    if (!focus)
        co_return environment;
    EnvironmentContext refreshed = environment;
    refreshed.windowTitle = focus->windowTitle;
    refreshed.hasFocusedTextInput = focus->hasTextInput;
    refreshed.focusedElementRole = focus->role;
    refreshed.isSecureTextInput = focus->isSecureTextInput;
    refreshed.selectedText = focus->isSecureTextInput ? std::nullopt : limited(focus->selectedText, textLimit);
    refreshed.focusedTextPreview = focus->isSecureTextInput ? std::nullopt : limited(focus->focusedText, textLimit);
    co_return refreshed;
}

ContextPackage assemble(const AppConfiguration& configuration, const QString& rawUserText, const TaskFrame& needFrame,
                        const EnvironmentContext& environment, const AssistantSnapshot& snapshot,
                        const std::optional<QList<AssistantNote>>& assistantConversationNotes)
{
    const bool historyRequested = needFrame.requiredContext.contains(RequiredContext::recentConversation);
    QList<AssistantNote> recent;
    if (assistantConversationNotes && !assistantConversationNotes->isEmpty()) {
        recent = *assistantConversationNotes;
        AppLogger::shared().log([&] {
            return QStringLiteral("assistant context scope=session fallback=false notes=") + QString::number(recent.size());
        });
    } else {
        const ConversationContextDecision gate =
            ConversationContextGate::decide(rawUserText, historyRequested, !snapshot.notes.isEmpty());
        if (assistantConversationNotes) {
            AppLogger::shared().log([] { return QStringLiteral("assistant context scope=session fallback=false notes=0"); });
        } else if (includesRecentConversation(gate.mode)) {
            QList<AssistantNote> candidates;
            for (const AssistantNote& note : snapshot.notes) {
                if (note.space == needFrame.space || note.space == AssistantSpace::global)
                    candidates.append(note);
            }
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const AssistantNote& a, const AssistantNote& b) { return a.createdAt > b.createdAt; });
            candidates = candidates.mid(0, 6);
            std::reverse(candidates.begin(), candidates.end());
            recent = candidates;
            AppLogger::shared().log([&] {
                return QStringLiteral("assistant context scope=legacy fallback=true notes=") + QString::number(recent.size());
            });
        }
    }

    EnvironmentContext filtered = environment;
    if (!needFrame.requiredContext.contains(RequiredContext::selectedText)) {
        filtered.selectedText.reset();
        filtered.focusedTextPreview.reset();
    }
    if (!needFrame.requiredContext.contains(RequiredContext::clipboard))
        filtered.clipboardPreview.reset();
    if (!needFrame.requiredContext.contains(RequiredContext::screen))
        filtered.screenshotPath.reset();

    ContextPackage package;
    package.staticGuidance = PromptLibrary::text(PromptLibrary::Key::contextStaticGuidance, configuration);
    package.recentConversation = recent;
    package.environment = filtered;
    package.rawUserText = rawUserText;
    package.assembledAt = QDateTime::currentDateTimeUtc();
    return package;
}

} // namespace ContextEngine
