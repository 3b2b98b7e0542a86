#include "hotkeys/XvfbKeyboard.h"
#include "platform/linux/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/X11SelectionReader.h"
#include "support/LoopbackHttpServer.h"
#include "support/PulseAudioTestServer.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"
#include "tools/service-standin/ServiceStandIn.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>


using namespace std::chrono_literals;

namespace {

namespace AX = AccessibilityAttribute;
constexpr AccessibilityService::Timeout timeout {500};
constexpr xcb_keycode_t rightControl = 105;

// AT-SPI state bits and roles the test looks at.
constexpr int activeState = 1, focusedState = 12, showingState = 25;
constexpr uint pushButtonRole = 43;

// What the speech peer hears and the model makes of it: the repeated word sends the
// transcript to the model.
const QString spoken = QStringLiteral("请把 zorblax zorblax 文件发给我");
const QString polished = QStringLiteral("请把 zorblax 文件发给我。");

QByteArray chunk(const QString& content)
{
    const QJsonObject choice {{"delta", QJsonObject {{"content", content}}}};
    return QJsonDocument(QJsonObject {{"choices", QJsonArray {choice}}}).toJson(QJsonDocument::Compact);
}

// The loudest 16-bit sample of the WAV recording a transcription request carries
// (base64 in "input_audio"); -1 when there is none.
int loudestSample(const LoopbackHttpRequest& request)
{
    const QByteArray wav = QByteArray::fromBase64(
        request.json().value(QStringLiteral("input_audio")).toObject().value(QStringLiteral("data")).toString().toLatin1());
    const qsizetype data = wav.startsWith("RIFF") ? wav.indexOf("data", 12) : -1;
    if (data < 0 || data + 8 > wav.size())
        return -1;
    int loudest = 0;
    for (qsizetype at = data + 8; at + 1 < wav.size(); at += 2)
        loudest = std::max(loudest, std::abs(int(qFromLittleEndian<qint16>(wav.constData() + at))));
    return loudest;
}

// Runs a program to its end within the deadline; its exit code, -1 when it did not end.
int runTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment, QString* output = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Raw AT-SPI reads the accessibility service does not offer.
struct AtSpi {
    QDBusConnection bus;

    quint64 states(const AccessibleElement& element) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(element.busName, element.objectPath,
            QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
        const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return 0;
        QList<uint> words;
        reply.arguments().at(0).value<QDBusArgument>() >> words;
        return words.isEmpty() ? 0 : words.at(0) | (words.size() > 1 ? quint64(words.at(1)) << 32 : 0);
    }
    uint role(const AccessibleElement& element) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(element.busName, element.objectPath,
            QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRole"));
        const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().at(0).toUInt() : 0;
    }
    bool press(const AccessibleElement& element) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(element.busName, element.objectPath,
            QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"));
        call.setArguments({0});
        return bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
    }
    static bool has(quint64 bits, int bit) { return (bits >> bit) & 1; }
};

QList<AccessibleElement> children(AccessibilityService& service, const AccessibleElement& element)
{
    const AccessibleRead read = service.read(element, AX::children, timeout);
    const auto* list = std::get_if<QList<AccessibleElement>>(&read.value);
    return list ? *list : QList<AccessibleElement> {};
}

// The first showing push button under `root` (breadth first, bounded).
std::optional<AccessibleElement> showingButton(AccessibilityService& service, const AtSpi& atspi, const AccessibleElement& root)
{
    QList<AccessibleElement> queue {root};
    for (qsizetype head = 0; head < queue.size() && head < 400; ++head) {
        const AccessibleElement element = queue.at(head);
        if (atspi.role(element) == pushButtonRole && AtSpi::has(atspi.states(element), showingState))
            return element;
        queue.append(children(service, element));
    }
    return std::nullopt;
}

int showingWindows(AccessibilityService& service, const AtSpi& atspi, const AccessibleElement& application)
{
    int count = 0;
    for (const AccessibleElement& window : children(service, application))
        count += AtSpi::has(atspi.states(window), showingState) ? 1 : 0;
    return count;
}

} // namespace

// The whole dictation on a real desktop: the program signs in to the stand-in, a tap of
// the dictation key records the default microphone (a null sink's monitor that speech is
// played into), the next tap sends the recording to the speech peer, the model peer
// polishes it, and the text is pasted into another application's focused field; the
// clipboard is that application's again and the HUD, shown without taking the focus, is
// gone.
TEST(VoiceFlowEndToEnd, DictationReachesTheFocusedFieldOfAnotherApplication)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    QFile::setPermissions(scratch.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const char* tool : {"espeak-ng", "paplay", "pactl"})
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool << " is missing (scripts/install-deps)";

    PulseAudioTestServer pulse(scratch.path());
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    X11TestSession::Options options;
    options.windowManager = true;
    options.accessibilityBus = true;
    X11TestSession session(options);
    ASSERT_TRUE(session.start(&error)) << error.toStdString();

    ServiceStandIn standIn(ServiceStandIn::Options {});
    ASSERT_TRUE(standIn.listen());
    LoopbackHttpServer speech;
    speech.setHandler([](const LoopbackHttpRequest& request) {
        if (request.path().endsWith("/audio/transcriptions"))
            return LoopbackHttpReply::json(200, {{"text", spoken}});
        return LoopbackHttpReply::json(404, {{"error", "unexpected"}});
    });
    LoopbackHttpServer model;
    model.setHandler([](const LoopbackHttpRequest& request) {
        if (request.path().endsWith("/chat/completions"))
            return LoopbackHttpReply::sse({chunk(polished), "[DONE]"});
        return LoopbackHttpReply::json(404, {{"error", "unexpected"}});
    });

    // Our view of the desktop's accessibility.
    LinuxPermissionProbe::Endpoints endpoints;
    endpoints.busAddress = session.sessionBusAddress();
    endpoints.display = session.display();
    auto permissions = std::make_shared<LinuxPermissionProbe>(endpoints);
    ASSERT_TRUE(permissions->requestAccessibility());
    AtSpiAccessibilityService accessibility(permissions, session.sessionBusAddress());
    const auto accessibilityBus = accessibility.bus();
    ASSERT_TRUE(accessibilityBus);
    const AtSpi atspi {*accessibilityBus};

    // The program, signed out, with every backend real and the peers as its services.
    QProcessEnvironment environment = session.environment();
    environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    QProcessEnvironment programEnvironment = environment;
    programEnvironment.insert(QStringLiteral("ORVANE_SERVICE_ORIGIN"), standIn.origin().toString());
    programEnvironment.insert(QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("sk-speech"));
    programEnvironment.insert(QStringLiteral("OPENROUTER_BASE_URL"), speech.baseUrl() + QStringLiteral("/v1"));
    programEnvironment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-model"));
    programEnvironment.insert(QStringLiteral("OPENAI_BASE_URL"), model.baseUrl());
    programEnvironment.insert(QStringLiteral("KORVELL_VOICE_TRANSCRIPT_POLISHING_ENABLED"), QStringLiteral("true"));
    // The sign-in page goes to a browser that does nothing: the test approves the code.
    programEnvironment.insert(QStringLiteral("BROWSER"), QStandardPaths::findExecutable(QStringLiteral("true")));
    programEnvironment.remove(QStringLiteral("ORVANE_PLATFORM"));
    QProcess program;
    program.setProcessEnvironment(programEnvironment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(ORVANE_EXECUTABLE), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const auto stopProgram = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(5000);
    });

    std::optional<AccessibleElement> programElement;
    ASSERT_TRUE(waitUntil([&] { return (programElement = accessibility.applicationElement(program.processId(), timeout)).has_value(); }, 30s));
    std::optional<AccessibleElement> signIn;
    ASSERT_TRUE(waitUntil([&] { return (signIn = showingButton(accessibility, atspi, *programElement)).has_value(); }, 30s));
    ASSERT_TRUE(atspi.press(*signIn));
    ASSERT_TRUE(waitUntil([&] { return !standIn.pendingUserCodes().isEmpty(); }, 20s));
    ASSERT_TRUE(standIn.approve(standIn.pendingUserCodes().first()));
    // Signed in: the gate with its button goes away.
    ASSERT_TRUE(waitUntil([&] { return !AtSpi::has(atspi.states(*signIn), showingState); }, 30s));

    // The application dictated into: started last, so its window is the active one.
    QProcess target;
    target.setProcessEnvironment(environment);
    target.start(QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD), {QStringLiteral("--text"), QStringLiteral("ab"), QStringLiteral("--clipboard")});
    ASSERT_TRUE(target.waitForStarted(10000));
    const auto stopTarget = qScopeGuard([&] {
        target.kill();
        target.waitForFinished(5000);
    });
    QByteArray ready;
    ASSERT_TRUE(waitUntil([&] {
        ready += target.readAllStandardOutput();
        return ready.contains('\n');
    }, 20s));
    ASSERT_TRUE(ready.startsWith("ready 1")) << ready.constData();
    std::optional<AccessibleElement> targetElement;
    ASSERT_TRUE(waitUntil([&] { return (targetElement = accessibility.applicationElement(target.processId(), timeout)).has_value(); }, 20s));
    AccessibleElement field;
    ASSERT_TRUE(waitUntil([&] {
        const AccessibleRead read = accessibility.read(*targetElement, AX::focusedUIElement, timeout);
        if (const auto* element = std::get_if<AccessibleElement>(&read.value))
            field = *element;
        return !field.isNull();
    }, 20s));
    const int windowsBefore = showingWindows(accessibility, atspi, *programElement);

    // First tap: the program records from the default input.
    XvfbKeyboard keyboard(session.display().toLocal8Bit());
    ASSERT_TRUE(keyboard.hasDevice());
    const auto recording = [&] {
        QString listed;
        return runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")},
                   environment, &listed) == 0
            && !listed.trimmed().isEmpty();
    };
    keyboard.tap(rightControl);
    ASSERT_TRUE(waitUntil(recording, 20s)) << "no recording started";

    // The HUD shows, and the field keeps the keyboard.
    EXPECT_TRUE(waitUntil([&] { return showingWindows(accessibility, atspi, *programElement) > windowsBefore; }, 10s));
    EXPECT_TRUE(AtSpi::has(atspi.states(field), focusedState));
    const AccessibleRead focusedWindow = accessibility.read(*targetElement, AX::focusedWindow, timeout);
    ASSERT_TRUE(std::holds_alternative<AccessibleElement>(focusedWindow.value));
    EXPECT_TRUE(AtSpi::has(atspi.states(std::get<AccessibleElement>(focusedWindow.value)), activeState));

    // Speech into the microphone, then the second tap.
    const QString speechFile = scratch.filePath(QStringLiteral("speech.wav"));
    ASSERT_EQ(runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), speechFile, QStringLiteral("please send me the file")}, environment), 0);
    ASSERT_EQ(runTool(QStringLiteral("paplay"), {QStringLiteral("--device=") + PulseAudioTestServer::sinkName(), speechFile}, environment), 0);
    keyboard.tap(rightControl);

    ASSERT_TRUE(speech.waitForRequests(1, 30s)) << "the speech peer heard nothing";
    const LoopbackHttpRequest& upload = speech.requests().first();
    EXPECT_EQ(upload.header("Authorization"), QByteArrayLiteral("Bearer sk-speech"));
    EXPECT_EQ(upload.json().value(QStringLiteral("input_audio")).toObject().value(QStringLiteral("format")).toString(), QStringLiteral("wav"));
    EXPECT_GT(loudestSample(upload), 1000) << "the recording is silent";
    ASSERT_TRUE(model.waitForRequests(1, 30s)) << "the transcript was not polished";

    // The polished text is in the field, the caret after it.
    QString value;
    EXPECT_TRUE(waitUntil([&] {
        const AccessibleRead read = accessibility.read(field, AX::value, timeout);
        value = std::get_if<QString>(&read.value) ? *std::get_if<QString>(&read.value) : QString();
        return value == QStringLiteral("ab") + polished;
    }, 20s)) << value.toStdString();
    const AccessibleRead caret = accessibility.read(field, AX::selectedTextRange, timeout);
    ASSERT_TRUE(std::holds_alternative<AccessibleTextRange>(caret.value));
    EXPECT_EQ(std::get<AccessibleTextRange>(caret.value), (AccessibleTextRange {2 + polished.size(), 0}));

    // The clipboard holds what it held before.
    QByteArray clipboardText;
    EXPECT_TRUE(waitUntil([&] {
        clipboardText = X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), 3000ms, session.display().toLocal8Bit())
                            .items.value(0)
                            .data(QStringLiteral("text/plain"))
                            .value_or(QByteArray());
        return clipboardText == QByteArrayLiteral("earlier");
    }, 10s)) << clipboardText.constData();

    // The HUD goes away once the text is in.
    EXPECT_TRUE(waitUntil([&] { return showingWindows(accessibility, atspi, *programElement) == windowsBefore; }, 10s));
}
