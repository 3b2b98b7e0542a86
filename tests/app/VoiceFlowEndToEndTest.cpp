#include "hotkeys/XvfbKeyboard.h"
#include "platform/linux/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/X11SelectionReader.h"
#include "support/LoopbackHttpServer.h"
#include "support/PulseAudioTestServer.h"
#include "support/WaitUntil.h"
#include "support/FocusedFieldChild.h"
#include "support/X11TestSession.h"
#include "tools/service-standin/ServiceStandIn.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>


using namespace std::chrono_literals;

namespace {

namespace AX = AccessibilityAttribute;
constexpr AccessibilityService::Timeout timeout {500};
constexpr xcb_keycode_t rightControl = 105, escape = 9;

// AT-SPI state bits and roles the test looks at.
constexpr int activeState = 1, focusedState = 12, showingState = 25;
constexpr uint pushButtonRole = 43;

// What the speech peer hears and the model makes of it: the repeated word sends a
// transcript to the model.
const QString spoken = QStringLiteral("请把 zorblax zorblax 文件发给我");
const QString polished = QStringLiteral("请把 zorblax 文件发给我。");
const QString spokenSecond = QStringLiteral("明天 quxbar quxbar 下午开会");
const QString polishedSecond = QStringLiteral("明天 quxbar 下午开会。");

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

// Processes events (the peers live on this thread) for `span`.
void pump(std::chrono::milliseconds span)
{
    waitUntil([] { return false; }, span);
}

// A private desktop (X display, buses, sound server) with the real program signed in to
// the stand-in, speech and model peers on loopback, and the application dictated into
// started last, its field focused.
class VoiceFlowEndToEnd : public ::testing::Test {
protected:
    struct Launch {
        QStringList targetArguments {QStringLiteral("--text"), QStringLiteral("ab"), QStringLiteral("--clipboard")};
        // The program's store before it starts; empty: none.
        QByteArray storeFile;
    };

    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        QFile::setPermissions(scratch.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        for (const char* tool : {"espeak-ng", "paplay", "pactl", "xclip"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool << " is missing (scripts/install-deps)";
        speech.setHandler([this](const LoopbackHttpRequest& request) {
            if (!request.path().endsWith("/audio/transcriptions"))
                return LoopbackHttpReply::json(404, {{"error", "unexpected"}});
            const QString transcript = transcripts.value(std::min(speechAnswered, transcripts.size() - 1));
            ++speechAnswered;
            return LoopbackHttpReply::json(200, {{"text", transcript}});
        });
        // The model answers by the transcript it is given.
        model.setHandler([this](const LoopbackHttpRequest& request) {
            if (!request.path().endsWith("/chat/completions"))
                return LoopbackHttpReply::json(404, {{"error", "unexpected"}});
            for (const auto& [heard, reply] : polishes) {
                if (request.body.contains(heard.toUtf8()))
                    return reply;
            }
            return LoopbackHttpReply::sse({chunk(polished), "[DONE]"});
        });
    }

    void TearDown() override
    {
        for (QProcess* process : {&target, &program}) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    void launch(const Launch& how)
    {
        QString error;
        pulse = std::make_unique<PulseAudioTestServer>(scratch.path());
        ASSERT_TRUE(pulse->start(&error)) << error.toStdString();
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        ASSERT_TRUE(standIn.listen());

        // Our view of the desktop's accessibility.
        LinuxPermissionProbe::Endpoints endpoints;
        // The private accessibility bus starts on the first call, slowly on a loaded machine.
        endpoints.deadline = std::chrono::seconds(10);
        endpoints.busAddress = session.sessionBusAddress();
        endpoints.display = session.display();
        auto permissions = std::make_shared<LinuxPermissionProbe>(endpoints);
        ASSERT_TRUE(permissions->requestAccessibility());
        accessibility = std::make_unique<AtSpiAccessibilityService>(permissions, session.sessionBusAddress());
        const auto accessibilityBus = accessibility->bus();
        ASSERT_TRUE(accessibilityBus);
        atspi.emplace(AtSpi {*accessibilityBus});

        environment = session.environment();
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        if (!how.storeFile.isEmpty()) {
            const QString folder = environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Orvane");
            ASSERT_TRUE(QDir().mkpath(folder));
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QFile store(folder + QStringLiteral("/store.json"));
            ASSERT_TRUE(store.open(QIODevice::WriteOnly));
            store.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            store.write(how.storeFile);
        }

        // The program, signed out, with every backend real and the peers as its services.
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
        program.setProcessEnvironment(programEnvironment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(ORVANE_EXECUTABLE), {});
        ASSERT_TRUE(program.waitForStarted(10000));

        ASSERT_TRUE(waitUntil([&] { return (programElement = accessibility->applicationElement(program.processId(), timeout)).has_value(); }, 30s));
        std::optional<AccessibleElement> signIn;
        ASSERT_TRUE(waitUntil([&] { return (signIn = showingButton(*accessibility, *atspi, *programElement)).has_value(); }, 30s));
        ASSERT_TRUE(atspi->press(*signIn));
        ASSERT_TRUE(waitUntil([&] { return !standIn.pendingUserCodes().isEmpty(); }, 20s));
        ASSERT_TRUE(standIn.approve(standIn.pendingUserCodes().first()));
        // Signed in: the gate with its button goes away.
        ASSERT_TRUE(waitUntil([&] { return !AtSpi::has(atspi->states(*signIn), showingState); }, 30s));

        // The application dictated into: started last, so its window is the active one.
        target.setProcessEnvironment(environment);
        target.start(QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD), how.targetArguments);
        ASSERT_TRUE(target.waitForStarted(10000));
        QByteArray ready;
        ASSERT_TRUE(waitUntil([&] {
            ready += target.readAllStandardOutput();
            return ready.contains('\n');
        }, 20s));
        ASSERT_TRUE(ready.startsWith("ready 1")) << ready.constData();
        png = QByteArray::fromBase64(ready.trimmed().split(' ').value(2));
        ASSERT_TRUE(waitUntil([&] { return (targetElement = accessibility->applicationElement(target.processId(), timeout)).has_value(); }, 20s));
        ASSERT_TRUE(waitUntil([&] {
            const AccessibleRead read = accessibility->read(*targetElement, AX::focusedUIElement, timeout);
            if (const auto* element = std::get_if<AccessibleElement>(&read.value))
                field = *element;
            return !field.isNull();
        }, 20s));
        windowsBefore = showingWindows(*accessibility, *atspi, *programElement);

        keyboard = std::make_unique<XvfbKeyboard>(session.display().toLocal8Bit());
        ASSERT_TRUE(keyboard->hasDevice());
        speechFile = scratch.filePath(QStringLiteral("speech.wav"));
        ASSERT_EQ(runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), speechFile, QStringLiteral("please send me the file")}, environment), 0);
    }

    // The program records from the default input.
    bool recording()
    {
        QString listed;
        return runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")},
                   environment, &listed) == 0
            && !listed.trimmed().isEmpty();
    }

    void startRecording()
    {
        ASSERT_TRUE(waitUntil([&] { return !recording(); }, 20s)) << "the last recording never ended";
        keyboard->tap(rightControl);
        ASSERT_TRUE(waitUntil([&] { return recording(); }, 20s)) << "no recording started";
    }

    // Speech into the microphone, then the stop tap. The speech starts a moment into the
    // recording, as a user's does.
    void speakAndStop()
    {
        pump(500ms);
        ASSERT_EQ(runTool(QStringLiteral("paplay"), {QStringLiteral("--device=") + PulseAudioTestServer::sinkName(), speechFile}, environment), 0);
        const qsizetype heard = speech.requestCount();
        keyboard->tap(rightControl);
        // A stop press while the recorder is still starting is ignored (the HUD says so), as
        // on a loaded machine it can be: the user presses again.
        for (int press = 0; press < 4 && !waitUntil([&] { return !recording() || speech.requestCount() > heard; }, 8s); ++press)
            keyboard->tap(rightControl);
    }

    void dictate()
    {
        ASSERT_NO_FATAL_FAILURE(startRecording());
        ASSERT_NO_FATAL_FAILURE(speakAndStop());
    }

    QString fieldValue()
    {
        const AccessibleRead read = accessibility->read(field, AX::value, timeout);
        const auto* value = std::get_if<QString>(&read.value);
        return value ? *value : QString();
    }

    // Whether the field comes to hold `expected`; the last value read goes to `seen`. What
    // the program shows meanwhile is noted for the failure message.
    bool fieldBecomes(const QString& expected, QString* seen)
    {
        QElapsedTimer sampled;
        sampled.start();
        return waitUntil([&] {
            if (sampled.elapsed() > 1000) {
                noteShownTexts();
                sampled.restart();
            }
            return (*seen = fieldValue()) == expected;
        }, 40s);
    }

    // The texts of the program's showing windows (the HUD's status, say).
    void noteShownTexts()
    {
        QList<AccessibleElement> queue;
        for (const AccessibleElement& window : children(*accessibility, *programElement)) {
            if (AtSpi::has(atspi->states(window), showingState))
                queue.append(window);
        }
        for (qsizetype head = 0; head < queue.size() && head < 200; ++head) {
            for (const QString& attribute : {AX::title, AX::value}) {
                const AccessibleRead read = accessibility->read(queue.at(head), attribute, timeout);
                const auto* text = std::get_if<QString>(&read.value);
                if (text && !text->isEmpty() && !shownTexts.contains(*text))
                    shownTexts.append(*text);
            }
            queue.append(children(*accessibility, queue.at(head)));
        }
    }

    QByteArray clipboard(const QString& type)
    {
        return X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), 10s, session.display().toLocal8Bit())
            .items.value(0)
            .data(type)
            .value_or(QByteArray());
    }

    // The clipboard is the target's original one again.
    bool clipboardIsTheTargets()
    {
        return waitUntil([&] { return clipboard(QStringLiteral("text/plain")) == "earlier" && clipboard(QStringLiteral("image/png")) == png; }, 10s);
    }

    // For a failure message: what the peers were asked.
    std::string peerRequests() const
    {
        return " (speech requests " + std::to_string(speech.requestCount()) + ", model requests "
            + std::to_string(model.requestCount()) + ", shown: " + shownTexts.join(QStringLiteral(" | ")).toStdString() + ")";
    }

    bool hudGone()
    {
        return waitUntil([&] { return showingWindows(*accessibility, *atspi, *programElement) == windowsBefore; }, 10s);
    }

    QTemporaryDir scratch;
    std::unique_ptr<PulseAudioTestServer> pulse;
    X11TestSession session {[] {
        X11TestSession::Options options;
        options.windowManager = true;
        options.accessibilityBus = true;
        return options;
    }()};
    ServiceStandIn standIn {ServiceStandIn::Options {}};
    LoopbackHttpServer speech;
    LoopbackHttpServer model;
    // The speech peer's answers in order, the last one repeated.
    QStringList transcripts {spoken};
    qsizetype speechAnswered = 0;
    // The model's answer to a transcript; any other gets `polished`.
    QList<std::pair<QString, LoopbackHttpReply>> polishes;
    std::unique_ptr<AtSpiAccessibilityService> accessibility;
    std::optional<AtSpi> atspi;
    QProcessEnvironment environment;
    QProcess program;
    QProcess target;
    QByteArray png;
    std::optional<AccessibleElement> programElement;
    std::optional<AccessibleElement> targetElement;
    AccessibleElement field;
    int windowsBefore = 0;
    std::unique_ptr<XvfbKeyboard> keyboard;
    QString speechFile;
    QStringList shownTexts;
};

} // namespace

// The whole dictation on a real desktop: the program signs in to the stand-in, a tap of
// the dictation key records the default microphone (a null sink's monitor that speech is
// played into), the next tap sends the recording with the user's dictionary as its hint to
// the speech peer, the model peer polishes it, and the text is pasted into another
// application's focused field; the clipboard is that application's again and the HUD, shown
// without taking the focus, is gone.
TEST_F(VoiceFlowEndToEnd, DictationReachesTheFocusedFieldOfAnotherApplication)
{
    Launch how;
    how.storeFile = R"({"userDictionary": [{"term": "Quorblin"}]})";
    ASSERT_NO_FATAL_FAILURE(launch(how));

    ASSERT_NO_FATAL_FAILURE(startRecording());
    // The HUD shows, and the field keeps the keyboard.
    EXPECT_TRUE(waitUntil([&] { return showingWindows(*accessibility, *atspi, *programElement) > windowsBefore; }, 10s));
    EXPECT_TRUE(AtSpi::has(atspi->states(field), focusedState));
    const AccessibleRead focusedWindow = accessibility->read(*targetElement, AX::focusedWindow, timeout);
    ASSERT_TRUE(std::holds_alternative<AccessibleElement>(focusedWindow.value));
    EXPECT_TRUE(AtSpi::has(atspi->states(std::get<AccessibleElement>(focusedWindow.value)), activeState));
    ASSERT_NO_FATAL_FAILURE(speakAndStop());

    ASSERT_TRUE(speech.waitForRequests(1, 30s)) << "the speech peer heard nothing";
    const LoopbackHttpRequest& upload = speech.requests().first();
    EXPECT_EQ(upload.header("Authorization"), QByteArrayLiteral("Bearer sk-speech"));
    EXPECT_EQ(upload.json().value(QStringLiteral("input_audio")).toObject().value(QStringLiteral("format")).toString(), QStringLiteral("wav"));
    EXPECT_GT(loudestSample(upload), 1000) << "the recording is silent";
    EXPECT_TRUE(upload.json().value(QStringLiteral("prompt")).toString().contains(QStringLiteral("Quorblin")))
        << "the dictionary is not in the speech request: " << upload.body.left(200).constData();
    ASSERT_TRUE(model.waitForRequests(1, 30s)) << "the transcript was not polished";

    // The polished text is in the field, the caret after it.
    QString value;
    EXPECT_TRUE(fieldBecomes(QStringLiteral("ab") + polished, &value)) << value.toStdString() << peerRequests();
    const AccessibleRead caret = accessibility->read(field, AX::selectedTextRange, timeout);
    ASSERT_TRUE(std::holds_alternative<AccessibleTextRange>(caret.value));
    EXPECT_EQ(std::get<AccessibleTextRange>(caret.value), (AccessibleTextRange {2 + polished.size(), 0}));

    EXPECT_TRUE(clipboardIsTheTargets()) << clipboard(QStringLiteral("text/plain")).constData();
    EXPECT_TRUE(hudGone());
}

// Two dictations one after the other land in the same field in the order spoken; the
// clipboard is the application's after both.
TEST_F(VoiceFlowEndToEnd, TwoDictationsInARowLandInOrder)
{
    transcripts = {spoken, spokenSecond};
    polishes = {{spokenSecond, LoopbackHttpReply::sse({chunk(polishedSecond), "[DONE]"})}};
    ASSERT_NO_FATAL_FAILURE(launch({}));

    QString value;
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(fieldBecomes(QStringLiteral("ab") + polished, &value)) << value.toStdString() << peerRequests();
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(fieldBecomes(QStringLiteral("ab") + polished + polishedSecond, &value)) << value.toStdString() << peerRequests();
    EXPECT_TRUE(clipboardIsTheTargets()) << clipboard(QStringLiteral("text/plain")).constData();
    EXPECT_TRUE(hudGone());
}

// Escape while the model is still polishing: the model's request is closed and nothing of
// that input is pasted, neither the polish nor the raw transcript; the next dictation
// lands alone and the clipboard stays the application's.
TEST_F(VoiceFlowEndToEnd, EscapeDuringProcessingPastesNothing)
{
    transcripts = {spoken, spokenSecond};
    polishes = {{spoken, LoopbackHttpReply::silence()},
        {spokenSecond, LoopbackHttpReply::sse({chunk(polishedSecond), "[DONE]"})}};
    ASSERT_NO_FATAL_FAILURE(launch({}));

    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(model.waitForRequests(1, 30s)) << "the transcript was not polished";
    keyboard->tap(escape);
    EXPECT_TRUE(waitUntil([&] { return model.closedConnections() >= 1; }, 20s)) << "the polishing request is still open";
    EXPECT_TRUE(hudGone());
    EXPECT_EQ(fieldValue(), QStringLiteral("ab"));

    // The next input lands after anything the cancelled one could still have pasted.
    ASSERT_NO_FATAL_FAILURE(dictate());
    QString value;
    EXPECT_TRUE(fieldBecomes(QStringLiteral("ab") + polishedSecond, &value)) << value.toStdString() << peerRequests();
    EXPECT_TRUE(clipboardIsTheTargets()) << clipboard(QStringLiteral("text/plain")).constData();
}

// A second dictation started soon after the first text is pasted, while the first paste
// may still be verified: whatever the gap, the user's clipboard is back at the end.
TEST_F(VoiceFlowEndToEnd, ASecondDictationSoonAfterTheFirstKeepsTheUsersClipboard)
{
    transcripts = {spoken, spokenSecond};
    polishes = {{spokenSecond, LoopbackHttpReply::sse({chunk(polishedSecond), "[DONE]"})}};
    ASSERT_NO_FATAL_FAILURE(launch({}));

    QString expected = QStringLiteral("ab");
    for (const std::chrono::milliseconds gap : {50ms, 100ms, 200ms, 1000ms}) {
        SCOPED_TRACE(gap.count());
        speechAnswered = 0;
        QString value;
        ASSERT_NO_FATAL_FAILURE(dictate());
        expected += polished;
        ASSERT_TRUE(fieldBecomes(expected, &value)) << value.toStdString() << peerRequests();
        pump(gap);
        ASSERT_NO_FATAL_FAILURE(dictate());
        expected += polishedSecond;
        EXPECT_TRUE(fieldBecomes(expected, &value)) << value.toStdString() << peerRequests();
        EXPECT_TRUE(clipboardIsTheTargets()) << clipboard(QStringLiteral("text/plain")).constData();
        ASSERT_TRUE(hudGone());
    }
}
