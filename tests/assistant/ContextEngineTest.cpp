/*
 * Checks what ContextEngine collects about the user's surroundings and how it packs this for a
 * request, using simulated platform services. Desktop wires an application, its accessibility tree
 * and a clipboard together; a test changes one of these and then captures. The capture tests cover
 * which application is chosen, which facts stay empty and how a hung application is handled. The
 * last test needs no desktop: it passes a prepared environment and notes to assemble and checks
 * which of them reach the package.
 */
#include "assistant/routing/ContextEngine.h"
#include "configuration/AppConfiguration.h"
#include "configuration/PromptLibrary.h"
#include "platform/simulated/SimulatedAccessibilityService.h"
#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/SimulatedRunningApplications.h"
#include "support/AwaitTask.h"
#include "support/SharedDebugLog.h"
#include "support/TempDataRoot.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace AX = AccessibilityAttribute;

namespace {

// A desktop with an editor (pid 42) in front: a window titled "Draft" and a focused text
// field with a value and a selection; a clipboard holding text.
struct Desktop {
    // The order of these members matters: `app`, `window` and `field` are created through
    // `accessibility`, and members are initialised in the order they are declared.
    std::shared_ptr<SimulatedAccessibilityService> accessibility = std::make_shared<SimulatedAccessibilityService>();
    std::shared_ptr<SimulatedRunningApplications> applications = std::make_shared<SimulatedRunningApplications>();
    std::shared_ptr<SimulatedPasteboard> pasteboard = std::make_shared<SimulatedPasteboard>();
    AccessibleElement app = accessibility->addApplication(42);
    AccessibleElement window = accessibility->addElement(app, {{AX::role, QStringLiteral("AXWindow")}, {AX::title, QStringLiteral("Draft")}});
    AccessibleElement field = accessibility->addElement(window, {{AX::role, QStringLiteral("AXTextField")},
                                                                 {AX::value, QStringLiteral("  hello world  ")},
                                                                 {QStringLiteral("AXSelectedText"), QStringLiteral("world")}});
    // Both start empty, so by default the frontmost application is captured and there is no
    // anchor.
    std::optional<RunningApplication> target;
    std::optional<QRectF> anchor;

    Desktop()
    {
        // The pid 42 ties this application to the accessibility tree built above; both sides must
        // use the same number.
        applications->launch(42, QStringLiteral("org.example.editor"), QStringLiteral("Editor"));
        applications->setFrontmost(42);
        accessibility->set(app, AX::focusedWindow, window);
        accessibility->setSystemFocus(field);
        // The blanks around the text let a test see that the preview is trimmed.
        pasteboard->writeItem(Pasteboard::textItem(QStringLiteral("  copied text  ")));
    }

    // The services share this desktop's simulated objects, and the two lambdas read `target` and
    // `anchor` when called, so later changes to them still take effect. They hold `this`, so the
    // desktop must outlive the capture.
    ContextEngineServices services()
    {
        ContextEngineServices services;
        services.accessibility = accessibility;
        services.applications = applications;
        services.pasteboard = pasteboard;
        services.targetApplication = [this] { return target; };
        services.anchorRect = [this] { return anchor; };
        return services;
    }
    EnvironmentContext capture(ContextCaptureOptions options = {})
    {
        return awaitValue(ContextEngine::capture(services(), options));
    }
};

// A larger `secondsAgo` makes an older note.
AssistantNote note(const QString& text, AssistantSpace space, qint64 secondsAgo)
{
    AssistantNote made;
    made.text = text;
    made.space = space;
    made.createdAt = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
    return made;
}

QStringList texts(const QList<AssistantNote>& notes)
{
    QStringList result;
    for (const AssistantNote& note : notes)
        result.append(note.text);
    return result;
}

} // namespace

TEST(ContextEngine, LimitedTrimsThenCutsByCharacters)
{
    // This emoji lies outside the basic plane and takes two UTF-16 units in a QString. 901 of them
    // are 1802 units, so a cut by units would keep only 450.
    const QString emoji = QString::fromUtf8("😀");
    struct Case {
        const char* name;
        std::optional<QString> text;
        std::optional<QString> expected;
    };
    // The dots come on top of the limit: 901 letters give 900 plus "...", 903 in all. The trimmed
    // case also starts with 903 characters, but only 900 are left once its blanks are gone, so it
    // gets no dots. Text that is only blanks yields no value instead of an empty string.
    const QList<Case> cases = {
        {"901 characters", QString(901, QLatin1Char('a')), QString(900, QLatin1Char('a')) + "..."},
        {"900 characters", QString(900, QLatin1Char('a')), QString(900, QLatin1Char('a'))},
        {"blanks and line breaks", QStringLiteral(" \n\t \r\n"), std::nullopt},
        {"none", std::nullopt, std::nullopt},
        {"trimmed before counting", QStringLiteral("  ") + QString(900, QLatin1Char('b')) + QStringLiteral("\n"),
         QString(900, QLatin1Char('b'))},
        {"emoji count as one", emoji.repeated(901), emoji.repeated(900) + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ContextEngine::limited(c.text, 900), c.expected);
    }
    // Fractions are dropped, not rounded: 120.7 becomes 120.
    EXPECT_EQ(ContextEngine::anchorDescription(QRectF(120.7, 640.2, 300, 22)), QStringLiteral("x=120 y=640 w=300 h=22"));
    // 1e30 does not fit an integer, and one such number is enough to leave out the whole
    // description.
    EXPECT_EQ(ContextEngine::anchorDescription(QRectF(-3.9, 1e30, 1, 1)), std::nullopt);
}

TEST(ContextEngine, CapturesTheFrontApplicationsFocus)
{
    Desktop desktop;
    desktop.anchor = QRectF(120.7, 640.2, 300, 22);
    ContextCaptureOptions options;
    options.wakeSource = QStringLiteral("voice");
    options.recentIntent = AssistantIntent::knowledgeQA;
    options.includeClipboard = true;
    options.screenshotURL = QUrl::fromLocalFile(QStringLiteral("/tmp/shot.png"));
    const EnvironmentContext environment = desktop.capture(options);
    EXPECT_EQ(environment.frontmostAppName, QStringLiteral("Editor"));
    EXPECT_EQ(environment.bundleIdentifier, QStringLiteral("org.example.editor"));
    EXPECT_EQ(environment.processIdentifier, 42);
    EXPECT_EQ(environment.windowTitle, QStringLiteral("Draft"));
    EXPECT_EQ(environment.focusedElementRole, QStringLiteral("AXTextField"));
    EXPECT_EQ(environment.hasFocusedTextInput, true);
    EXPECT_EQ(environment.isSecureTextInput, false);
    EXPECT_EQ(environment.selectedText, QStringLiteral("world"));
    // The field's value has two blanks on each side, which the preview drops.
    EXPECT_EQ(environment.focusedTextPreview, QStringLiteral("hello world"));
    EXPECT_EQ(environment.clipboardPreview, QStringLiteral("copied text"));
    EXPECT_EQ(environment.anchorRectDescription, QStringLiteral("x=120 y=640 w=300 h=22"));
    // The local file URL is stored as a plain path, without its scheme.
    EXPECT_EQ(environment.screenshotPath, QStringLiteral("/tmp/shot.png"));
    EXPECT_EQ(environment.wakeSource, QStringLiteral("voice"));
    EXPECT_EQ(environment.recentIntent, AssistantIntent::knowledgeQA);
}

TEST(ContextEngine, CaptureCasesWhereFactsStayNone)
{
    {
        SCOPED_TRACE("secure field");
        Desktop desktop;
        // Only the role changes. The value and the selection are still in the tree, so their
        // absence below follows from the role.
        desktop.accessibility->set(desktop.field, AX::role, QStringLiteral("AXSecureTextField"));
        const EnvironmentContext environment = desktop.capture();
        EXPECT_EQ(environment.windowTitle, QStringLiteral("Draft"));
        EXPECT_EQ(environment.focusedElementRole, QStringLiteral("AXSecureTextField"));
        EXPECT_EQ(environment.isSecureTextInput, true);
        EXPECT_EQ(environment.selectedText, std::nullopt);
        EXPECT_EQ(environment.focusedTextPreview, std::nullopt);
        // The selection is not even requested from a secure field, which is stricter than reading
        // it and dropping the result.
        EXPECT_FALSE(desktop.accessibility->reads().join('\n').contains("AXSelectedText"));
    }
    {
        SCOPED_TRACE("empty selection and value");
        Desktop desktop;
        // An empty selection and a value of blanks both count as nothing, so callers get no value
        // instead of an empty string.
        desktop.accessibility->set(desktop.field, QStringLiteral("AXSelectedText"), QString());
        desktop.accessibility->set(desktop.field, AX::value, QStringLiteral("   "));
        const EnvironmentContext environment = desktop.capture();
        EXPECT_EQ(environment.selectedText, std::nullopt);
        EXPECT_EQ(environment.focusedTextPreview, std::nullopt);
    }
    {
        SCOPED_TRACE("no application");
        Desktop desktop;
        // With no front application and no remembered target there is nothing to inspect. The
        // anchor, the clipboard and the recent intent do not depend on an application and are
        // still filled in.
        desktop.applications->setFrontmost(std::nullopt);
        desktop.anchor = QRectF(1, 2, 3, 4);
        ContextCaptureOptions options;
        options.includeClipboard = true;
        options.recentIntent = AssistantIntent::dictation;
        const EnvironmentContext environment = desktop.capture(options);
        EXPECT_EQ(environment.frontmostAppName, std::nullopt);
        EXPECT_EQ(environment.processIdentifier, std::nullopt);
        EXPECT_EQ(environment.windowTitle, std::nullopt);
        // No value here means unknown, which differs from a false that says no text input has the
        // focus.
        EXPECT_EQ(environment.hasFocusedTextInput, std::nullopt);
        EXPECT_EQ(environment.isSecureTextInput, std::nullopt);
        EXPECT_EQ(environment.anchorRectDescription, QStringLiteral("x=1 y=2 w=3 h=4"));
        EXPECT_EQ(environment.clipboardPreview, QStringLiteral("copied text"));
        EXPECT_EQ(environment.recentIntent, AssistantIntent::dictation);
    }
    {
        SCOPED_TRACE("focused context off, clipboard off, remembered target wins");
        Desktop desktop;
        // Pid 42 stays in front, so getting "Chat" shows that the target was preferred.
        desktop.target = desktop.applications->launch(77, QStringLiteral("org.example.chat"), QStringLiteral("Chat"));
        const EnvironmentContext environment = desktop.capture();
        EXPECT_EQ(environment.frontmostAppName, QStringLiteral("Chat"));
        EXPECT_EQ(environment.clipboardPreview, std::nullopt);
        ContextCaptureOptions options;
        options.includeFocusedContext = false;
        // Without the target the choice falls back to the front application. Clearing the recorded
        // reads makes the check below cover the second capture alone.
        desktop.target.reset();
        desktop.accessibility->clearReads();
        const EnvironmentContext unfocused = desktop.capture(options);
        EXPECT_EQ(unfocused.frontmostAppName, QStringLiteral("Editor"));
        EXPECT_EQ(unfocused.windowTitle, std::nullopt);
        EXPECT_EQ(unfocused.focusedElementRole, std::nullopt);
        EXPECT_TRUE(desktop.accessibility->reads().isEmpty());
    }
    {
        SCOPED_TRACE("the request's own application wins over the remembered target and the front one");
        Desktop desktop;
        desktop.target = desktop.applications->launch(77, QStringLiteral("org.example.chat"), QStringLiteral("Chat"));
        ContextCaptureOptions options;
        // Three applications now compete: 88 from the request, 77 as the target and 42 in front.
        options.application = desktop.applications->launch(88, QStringLiteral("org.example.mail"), QStringLiteral("Mail"));
        const EnvironmentContext environment = desktop.capture(options);
        EXPECT_EQ(environment.frontmostAppName, QStringLiteral("Mail"));
        EXPECT_EQ(environment.processIdentifier, 88);
    }
    {
        SCOPED_TRACE("not trusted");
        Desktop desktop;
        // The application's name comes from the list of running applications, so it is known
        // without accessibility trust; the window and focus facts are not.
        desktop.accessibility->setTrusted(false);
        const EnvironmentContext environment = desktop.capture();
        EXPECT_EQ(environment.frontmostAppName, QStringLiteral("Editor"));
        EXPECT_EQ(environment.windowTitle, std::nullopt);
        EXPECT_EQ(environment.hasFocusedTextInput, std::nullopt);
    }
}

TEST(ContextEngine, HungApplicationEndsTheCaptureAtItsDeadline)
{
    Desktop desktop;
    desktop.accessibility->setHung(42, true);
    QElapsedTimer timer;
    timer.start();
    const EnvironmentContext environment = desktop.capture();
    // The bound is wide on purpose: it tells a capture that ends from one that keeps waiting, and
    // does not measure the deadline itself.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(environment.frontmostAppName, QStringLiteral("Editor"));
    EXPECT_EQ(environment.windowTitle, std::nullopt);
    EXPECT_EQ(environment.selectedText, std::nullopt);
}

TEST(ContextEngine, StartupRefreshReplacesOnlyTheFocusFacts)
{
    Desktop desktop;
    // Only the pid links this older environment to the live desktop. The running application is
    // called "Editor", so "Old name" surviving shows that the refresh leaves the identity alone.
    EnvironmentContext before;
    before.processIdentifier = 42;
    before.frontmostAppName = QStringLiteral("Old name");
    before.windowTitle = QStringLiteral("Old title");
    before.clipboardPreview = QStringLiteral("kept");
    const EnvironmentContext refreshed = awaitValue(ContextEngine::captureVoiceStartupEnvironment(desktop.services(), before));
    EXPECT_EQ(refreshed.windowTitle, QStringLiteral("Draft"));
    EXPECT_EQ(refreshed.selectedText, QStringLiteral("world"));
    EXPECT_EQ(refreshed.frontmostAppName, QStringLiteral("Old name"));
    EXPECT_EQ(refreshed.clipboardPreview, QStringLiteral("kept"));

    EnvironmentContext gone = before;
    // No application has pid 999, so the environment comes back unchanged, with "Old title" kept
    // instead of cleared.
    gone.processIdentifier = 999;
    EXPECT_EQ(awaitValue(ContextEngine::captureVoiceStartupEnvironment(desktop.services(), gone)), gone);
}

TEST(ContextEngine, AssembleTable)
{
    TempDataRoot root;
    const AppConfiguration configuration(root.services());
    AssistantSnapshot snapshot;
    // Newest first by age; "work-old" is in another space than the frame's.
    for (int i = 0; i < 8; ++i)
        snapshot.notes.append(note(QStringLiteral("global-%1").arg(i), AssistantSpace::global, 100 - i * 10));
    // The personal note is the newest of all, so its absence from the results below is due to its
    // space and not to its age.
    snapshot.notes.append(note(QStringLiteral("personal"), AssistantSpace::personal, 1));
    snapshot.notes.append(note(QStringLiteral("work"), AssistantSpace::work, 2));
    // The session mixes three spaces, so a filter by space would show up as missing notes.
    const QList<AssistantNote> session {note("s1", AssistantSpace::work, 3), note("s2", AssistantSpace::personal, 2),
                                        note("s3", AssistantSpace::global, 1)};

    EnvironmentContext environment;
    environment.selectedText = QStringLiteral("sel");
    environment.focusedTextPreview = QStringLiteral("field");
    environment.clipboardPreview = QStringLiteral("clip");
    environment.screenshotPath = QStringLiteral("/shots/a.png");
    environment.windowTitle = QStringLiteral("title");

    TaskFrame history;
    history.space = AssistantSpace::work;
    history.requiredContext = {RequiredContext::environment, RequiredContext::recentConversation};
    // This frame does not ask for the recent conversation, which decides whether the stored notes
    // may be used.
    TaskFrame screenOnly;
    screenOnly.requiredContext = {RequiredContext::screen};

    struct Case {
        const char* name;
        QString text;
        TaskFrame frame;
        // No value and an empty list mean different things. An empty list is a session without
        // notes and stays empty; no value lets assemble fall back to the stored notes, if the
        // frame asks for them.
        std::optional<QList<AssistantNote>> session;
        QStringList expected;
        QStringList logLines;
    };
    // In the store case nine notes fit the work frame: eight global ones and "work". The six
    // newest are kept and listed oldest first, from global-3 at 70 seconds to "work" at 2, while
    // global-0 to global-2 drop out. The first case shows that session notes are used even when
    // the frame does not request the conversation.
    const QList<Case> cases = {
        {"session notes as given", QStringLiteral("写首诗"), screenOnly, session, {"s1", "s2", "s3"},
         {"assistant context scope=session fallback=false notes=3"}},
        {"empty session list", QStringLiteral("继续"), history, QList<AssistantNote> {}, {},
         {"assistant context scope=session fallback=false notes=0"}},
        {"continuation from the store", QStringLiteral("继续写"), history, std::nullopt,
         {"global-3", "global-4", "global-5", "global-6", "global-7", "work"},
         {"assistant context scope=legacy fallback=true notes=6"}},
        {"not requested", QStringLiteral("继续写"), screenOnly, std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created before assemble runs, and anew for each case, because the expected lines are
        // those of one call.
        SharedDebugLog log;
        const ContextPackage package = ContextEngine::assemble(configuration, c.text, c.frame, environment, snapshot, c.session);
        EXPECT_EQ(texts(package.recentConversation), c.expected);
        EXPECT_EQ(log.linesWith("assistant context"), c.logLines);
        EXPECT_EQ(package.rawUserText, c.text);
        EXPECT_EQ(package.staticGuidance, PromptLibrary::text(PromptLibrary::Key::contextStaticGuidance, configuration));
    }

    // The selection, the field text and the clipboard are set in `environment` but removed here,
    // as the frame requires only the screen. The screenshot path and window title stay, and the
    // user's text keeps its outer blanks.
    const ContextPackage screen = ContextEngine::assemble(configuration, "  看看  ", screenOnly, environment, snapshot, std::nullopt);
    EXPECT_EQ(screen.rawUserText, QStringLiteral("  看看  "));
    EXPECT_EQ(screen.environment.selectedText, std::nullopt);
    EXPECT_EQ(screen.environment.focusedTextPreview, std::nullopt);
    EXPECT_EQ(screen.environment.clipboardPreview, std::nullopt);
    EXPECT_EQ(screen.environment.screenshotPath, QStringLiteral("/shots/a.png"));
    EXPECT_EQ(screen.environment.windowTitle, QStringLiteral("title"));
}
