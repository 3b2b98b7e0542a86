// The assistant key on a headless KDE Plasma desktop (Wayland), with a Screenshot portal
// backend of the test's own that answers with a picture or cancels.
#include "support/FakeScreenshotBackend.h"
#include "support/WaylandProgramDesktop.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

using namespace std::chrono_literals;

namespace {

using namespace EndToEnd;

// A picture only the fake portal makes: orange on the left half, blue on the right.
const QColor leftColour(230, 120, 20), rightColour(20, 60, 200);

QByteArray portalPicture()
{
    QImage image(1280, 800, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 640, 800, leftColour);
    painter.fillRect(640, 0, 640, 800, rightColour);
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

bool near(QColor seen, QColor expected)
{
    return std::abs(seen.red() - expected.red()) < 40 && std::abs(seen.green() - expected.green()) < 40
           && std::abs(seen.blue() - expected.blue()) < 40;
}

// Whether an image URL of a request is a JPEG of the portal's picture.
::testing::AssertionResult isThePortalsPicture(const QString& url)
{
    const QString prefix = QStringLiteral("data:image/jpeg;base64,");
    if (!url.startsWith(prefix))
        return ::testing::AssertionFailure() << "not a JPEG data URL: " << url.left(40).toStdString();
    QImage image;
    if (!image.loadFromData(QByteArray::fromBase64(url.mid(prefix.size()).toLatin1()), "JPEG"))
        return ::testing::AssertionFailure() << "the JPEG does not decode";
    const QColor left = image.pixelColor(image.width() / 4, image.height() / 2);
    const QColor right = image.pixelColor(image.width() * 3 / 4, image.height() / 2);
    if (!near(left, leftColour) || !near(right, rightColour))
        return ::testing::AssertionFailure() << "another picture: " << left.name().toStdString() << " and " << right.name().toStdString();
    return ::testing::AssertionSuccess();
}

struct ScreenshotCase {
    const char* portal;
    FakeScreenshotBackend::Answer answer;
    // What the speech peer hears: a question about the screen, or one that needs none.
    QString question;
    bool sendsThePicture;
};

const ScreenshotCase screenshotCases[] {
    {"answers with a picture", FakeScreenshotBackend::Answer::picture, QStringLiteral("屏幕上显示的是什么"), true},
    {"cancels", FakeScreenshotBackend::Answer::cancel, QStringLiteral("一加一等于几"), false},
};

// A private folder for the fake portal's pictures.
QString picturesFolder(const QTemporaryDir& scratch)
{
    const QString pictures = scratch.filePath(QStringLiteral("portal-pictures"));
    QDir().mkpath(pictures);
    QFile::setPermissions(pictures, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return pictures;
}

// The desktop with `backend` as its Screenshot portal. Not KDE's own backend: without its
// dialog's QML modules it crashes on any Screenshot call, and its GlobalShortcuts and
// RemoteDesktop sessions (the program's keys, the test's keyboard) go with it.
bool startWithScreenshots(Desktop& desktop, FakeScreenshotBackend& backend, const Home& home, QString* error)
{
    desktop.session.replaceBackend(QLatin1String(FakeScreenshotBackend::interface), QLatin1String(FakeScreenshotBackend::busName),
                                   [&backend](const QString& busAddress, QString* failure) { return backend.start(busAddress, failure); });
    return desktop.start(home, error);
}

// An element's box inside its window (AT-SPI's window coordinates).
std::optional<QRectF> inItsWindow(const AtSpi& atspi, const AccessibleElement& element)
{
    QDBusMessage call = QDBusMessage::createMethodCall(element.busName, element.objectPath, QStringLiteral("org.a11y.atspi.Component"),
                                                       QStringLiteral("GetExtents"));
    call.setArguments({uint(1)});
    const QDBusMessage reply = atspi.bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    int x = 0, y = 0, width = 0, height = 0;
    const QDBusArgument box = reply.arguments().at(0).value<QDBusArgument>();
    box.beginStructure();
    box >> x >> y >> width >> height;
    box.endStructure();
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return QRectF(x, y, width, height);
}

// Where a user clicks an element of the program on the desktop: its place in its window
// (the showing window holding it, told apart by size among the program's KWin windows).
std::optional<QPointF> desktopCentre(Desktop& desktop, const AccessibleElement& application, const AccessibleElement& element,
                                     qint64 pid, const QString& scriptPath)
{
    const std::optional<QRectF> box = inItsWindow(*desktop.atspi, element);
    if (!box)
        return std::nullopt;
    std::optional<QSizeF> windowSize;
    for (const AccessibleElement& window : children(*desktop.accessibility, application)) {
        if (!AtSpi::has(desktop.atspi->states(window), showingState))
            continue;
        const auto holds = [&](const AccessibleElement& seen) { return seen.objectPath == element.objectPath; };
        if (firstShowing(*desktop.accessibility, *desktop.atspi, application, holds, window)) {
            const AccessibleRead size = desktop.accessibility->read(window, AX::size, timeout);
            if (const auto* extent = std::get_if<QSizeF>(&size.value))
                windowSize = *extent;
            break;
        }
    }
    if (!windowSize)
        return std::nullopt;
    for (const PlacedWindow& window : placedWindows(QDBusConnection(desktop.keyboardBus), scriptPath, pid)) {
        if (std::abs(window.geometry.width() - windowSize->width()) < 1.5 && std::abs(window.geometry.height() - windowSize->height()) < 1.5)
            return window.geometry.topLeft() + box->center();
    }
    return std::nullopt;
}

// The program started on the desktop and signed in, and the application the user is in,
// holding the keyboard (started with `targetArguments`); both ended with the test.
struct ProgramAndTarget {
    void start(Desktop& desktop, DictationPeers& peers, const QProcessEnvironment& environment, bool terminal,
               const QStringList& targetArguments)
    {
        startProgram(program, environment, terminal);
        ASSERT_TRUE(signedIn(program, desktop, peers.standIn));
        ASSERT_TRUE(waitUntil([&] { return (programElement = desktop.accessibility->applicationElement(program.processId(), timeout)).has_value(); }, 20s));
        ASSERT_TRUE(startTarget(target, desktop.environment, *desktop.accessibility, &targetElement, &field, targetArguments));
    }

    ~ProgramAndTarget()
    {
        stop(target);
        quit(program);
    }

    QProcess program;
    QProcess target;
    std::optional<AccessibleElement> programElement;
    AccessibleElement targetElement;
    AccessibleElement field;
};

const QString failureSentence = QStringLiteral("没能截取屏幕，这次回答不看屏幕内容。");
const QString answer = QStringLiteral("这是回答的文字。");

} // namespace

// The assistant key (the desktop's "Assistant" shortcut, pressed again to end the question)
// with a Screenshot portal that works: the question about the screen goes to the model with
// the portal's picture. With one that cancels: the HUD says so in a sentence and a question
// that needs no screen is still answered, without an image. Either way the portal is asked
// once, the X11 screenshot tool never runs, the answer shows in the chat panel, and the
// keyboard stays with the application the user was in: it never loses it while the HUD and
// the panel appear, and a key typed after the answer lands in its field. The program prints
// nothing on its terminal.
TEST(WaylandEndToEnd, TheAssistantAnswersWithAWorkingOrAFailingScreenshotPortalAndLeavesTheKeyboard)
{
    for (const ScreenshotCase& test : screenshotCases) {
        SCOPED_TRACE(std::string("a Screenshot portal that ") + test.portal);
        QTemporaryDir scratch;
        ASSERT_TRUE(prepareScratch(scratch, {}));
        PulseAudioTestServer pulse(scratch.path());
        QString error;
        ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
        const Home home(scratch);
        ASSERT_TRUE(home.writeDefaults({{QStringLiteral("Orvane.interfaceLanguage"), QStringLiteral("zh-Hans")},
                                        {QStringLiteral("vocari.onboarding.progress"), finishedGuideProgress()}}));
        DictationPeers peers(test.question, QString());
        peers.model.setHandler([](const LoopbackHttpRequest& request) { return responsesAnswer(request, answer); });
        ASSERT_TRUE(peers.standIn.listen());

        FakeScreenshotBackend backend(test.answer, portalPicture(), picturesFolder(scratch));
        Desktop desktop;
        ASSERT_TRUE(startWithScreenshots(desktop, backend, home, &error)) << error.toStdString();
        // An X11 screenshot tool of the test's own first on the path, which notes each start.
        const QString tools = scratch.filePath(QStringLiteral("tools"));
        const QString toolStarts = scratch.filePath(QStringLiteral("import-starts"));
        ASSERT_TRUE(QDir().mkpath(tools));
        QFile::setPermissions(tools, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile tool(tools + QStringLiteral("/import"));
        ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
        tool.write(QStringLiteral("#!/bin/sh\necho started >> '%1'\nexit 1\n").arg(toolStarts).toUtf8());
        tool.close();
        tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = peers.programEnvironment(desktop.environment);
        environment.insert(QStringLiteral("PATH"), tools + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        ProgramAndTarget on;
        ASSERT_NO_FATAL_FAILURE(on.start(desktop, peers, environment, true, {QStringLiteral("--report-keyboard")}));
        QProcess& program = on.program;
        QProcess& target = on.target;
        const AccessibleElement& programElement = *on.programElement;
        const AccessibleElement& field = on.field;
        const auto shows = [&](const QString& text) {
            return showingNamed(*desktop.accessibility, *desktop.atspi, programElement,
                                [&](const QString& name) { return name.contains(text); })
                .has_value();
        };
        const auto fieldHasTheKeyboard = [&] { return AtSpi::has(desktop.atspi->states(field), focusedState); };

        ASSERT_TRUE(triggerStartsRecording(desktop, assistantTrigger));
        if (!test.sendsThePicture) {
            EXPECT_TRUE(waitUntil([&] { return shows(failureSentence); }, 10s)) << "the HUD gave no sentence";
        }
        EXPECT_TRUE(waitUntil([&] { return backend.screenshots() > 0; }, 10s)) << "the portal was never asked";
        ASSERT_TRUE(speak(scratch, desktop.environment));
        ASSERT_TRUE(desktop.keyboard->chord(assistantTrigger));

        ASSERT_TRUE(peers.speech.waitForRequests(1, 30s)) << "the question was never heard";
        ASSERT_TRUE(peers.model.waitForRequests(1, 40s)) << "the question never reached the model";
        const QStringList images = imagesSent(peers.model.requests().last());
        EXPECT_TRUE(peers.model.requests().last().body.contains(test.question.toUtf8()));
        if (test.sendsThePicture) {
            ASSERT_EQ(images.size(), 1);
            EXPECT_TRUE(isThePortalsPicture(images.first()));
        } else {
            EXPECT_TRUE(images.isEmpty()) << images.size() << " images";
        }
        EXPECT_TRUE(waitUntil([&] { return shows(answer); }, 30s)) << "the panel shows no answer";
        // The chat panel, like every window of the program, is Vocari's for a screen reader.
        QStringList names;
        EXPECT_TRUE(waitUntil([&] {
            return (names = namesOtherThanVocari(QDBusConnection(desktop.keyboardBus), scratch.filePath(QStringLiteral("names.js")),
                                                 program.processId(), *desktop.accessibility, *desktop.atspi, programElement))
                .isEmpty();
        }, 10s)) << names.join(QLatin1Char('\n')).toStdString();
        // One question, one portal screenshot; a failed one is not taken again by X11's tool.
        EXPECT_EQ(backend.screenshots(), 1);
        EXPECT_FALSE(QFile::exists(toolStarts)) << "the X11 screenshot tool ran in a Wayland session";
        EXPECT_TRUE(waitUntil(fieldHasTheKeyboard, 10s)) << "the chat panel kept the keyboard";

        // The user types on in their application; the composer gets nothing.
        ASSERT_TRUE(desktop.keyboard->chord({45}));
        QString value;
        EXPECT_TRUE(waitUntil([&] { return (value = fieldValue(*desktop.accessibility, field)) == QStringLiteral("abx"); }, 10s))
            << value.toStdString();
        // Not even for a moment: the application never lost the keyboard.
        const QByteArray reports = target.readAllStandardOutput();
        EXPECT_FALSE(reports.contains("keyboard ")) << reports.constData();
        // With logging off the start, the question and its answer leave the terminal quiet.
        EXPECT_EQ(terminalOutput(program), "");
    }
}

namespace {

// The user presses "复制回答" in the chat panel (a window that does not keep the keyboard)
// while the user's older clipboard waits to come back under a paste the target has not
// taken: the copy reaches the clipboard, as another program reads it, and the restore
// leaves it there. Pressed over AT-SPI, as a screen reader does, the panel never has the
// keyboard, which KWin asks of a window that sets the clipboard.
void copyFromThePanelDuringAPendingRestore(bool pressedOverAtSpi)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(prepareScratch(scratch, {"wl-paste"}));
    PulseAudioTestServer pulse(scratch.path());
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    const Home home(scratch);
    ASSERT_TRUE(home.writeDefaults({{QStringLiteral("Orvane.interfaceLanguage"), QStringLiteral("zh-Hans")},
                                    {QStringLiteral("vocari.onboarding.progress"), finishedGuideProgress()}}));
    const QString polished = QStringLiteral("口述的文字。");
    DictationPeers peers(QStringLiteral("一加一等于几"), polished);
    // The dictation's polishing streams chat completions; the assistant answers on Responses.
    peers.model.setHandler([polished](const LoopbackHttpRequest& request) {
        if (!request.path().endsWith("/chat/completions"))
            return responsesAnswer(request, answer);
        const QJsonObject choice {{"delta", QJsonObject {{"content", polished}}}};
        return LoopbackHttpReply::sse({QJsonDocument(QJsonObject {{"choices", QJsonArray {choice}}}).toJson(QJsonDocument::Compact),
                                       "[DONE]"});
    });
    ASSERT_TRUE(peers.standIn.listen());
    FakeScreenshotBackend backend(FakeScreenshotBackend::Answer::cancel, portalPicture(), picturesFolder(scratch));
    Desktop desktop;
    desktop.withPointer = true;
    ASSERT_TRUE(startWithScreenshots(desktop, backend, home, &error)) << error.toStdString();
    // The target never takes the paste in time: the user's clipboard waits to come back.
    ProgramAndTarget on;
    ASSERT_NO_FATAL_FAILURE(on.start(desktop, peers, peers.programEnvironment(desktop.environment), false,
                                     {QStringLiteral("--late-paste"), QStringLiteral("120000")}));
    const QProcess& program = on.program;
    const AccessibleElement& programElement = *on.programElement;
    const AccessibleElement& field = on.field;
    const auto clipboardText = [&] {
        QString text;
        runTool(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("text/plain")},
                desktop.environment, &text);
        return text;
    };

    // An answer in the chat panel, with its copy button.
    ASSERT_TRUE(triggerStartsRecording(desktop, assistantTrigger));
    ASSERT_TRUE(speak(scratch, desktop.environment));
    ASSERT_TRUE(desktop.keyboard->chord(assistantTrigger));
    std::optional<AccessibleElement> copyButton;
    ASSERT_TRUE(waitUntil([&] {
        copyButton = showingNamed(*desktop.accessibility, *desktop.atspi, programElement,
                                  [](const QString& name) { return name == QStringLiteral("复制回答"); });
        return copyButton.has_value();
    }, 40s)) << "the panel shows no answer to copy";
    ASSERT_TRUE(waitUntil([&] { return !recording(desktop.environment); }, 20s));

    // A dictation whose paste the target leaves: our text covers the user's clipboard.
    ASSERT_TRUE(triggerStartsRecording(desktop));
    ASSERT_TRUE(speak(scratch, desktop.environment));
    ASSERT_TRUE(desktop.keyboard->chord(dictationTrigger));
    QString seen;
    ASSERT_TRUE(waitUntil([&] { return !(seen = clipboardText()).isEmpty() && seen != QLatin1String("earlier"); }, 30s))
        << "the user's clipboard was never covered: " << seen.toStdString();
    std::optional<QPointF> at;
    ASSERT_TRUE(waitUntil([&] {
        return (at = desktopCentre(desktop, programElement, *copyButton, program.processId(), scratch.filePath(QStringLiteral("windows.js"))))
            .has_value();
    }, 10s)) << "the copy button has no place on the desktop";
    // The restore still waits: our dictated text is on the clipboard when the user clicks.
    ASSERT_NE(clipboardText(), QLatin1String("earlier")) << "the user's clipboard came back before the click";
    if (pressedOverAtSpi)
        ASSERT_TRUE(desktop.atspi->press(*copyButton));
    else
        ASSERT_TRUE(desktop.keyboard->click(*at));
    EXPECT_TRUE(waitUntil([&] { return (seen = clipboardText()) == answer; }, 5s)) << seen.toStdString();
    // "Copied" only with the answer on the clipboard.
    EXPECT_TRUE(waitUntil([&] {
        return showingNamed(*desktop.accessibility, *desktop.atspi, programElement,
                            [](const QString& name) { return name == QStringLiteral("已复制"); }).has_value();
    }, 5s)) << "the button does not say it copied";
    // Past the longest wait for the target's read: the restore gave way to the copy.
    EXPECT_FALSE(waitUntil([&] { return (seen = clipboardText()) != answer; }, 7s)) << seen.toStdString();
    EXPECT_EQ(fieldValue(*desktop.accessibility, field), QStringLiteral("ab")) << "the paste was taken after all";
}

} // namespace

TEST(WaylandEndToEnd, ACopyClickedInTheChatPanelDuringAPendingRestoreIsKept)
{
    copyFromThePanelDuringAPendingRestore(false);
}

TEST(WaylandEndToEnd, ACopyPressedOverAccessibilityReachesTheClipboard)
{
    copyFromThePanelDuringAPendingRestore(true);
}
