#pragma once

// Helpers of the end-to-end tests that drive the real program on a private desktop (X11
// or Wayland): the peers a dictation talks to, the program signed in through its gate, the
// application dictated into, and raw AT-SPI reads. Header-only: only the tests that link
// the account service stand-in include it.

#include "platform/AccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "support/LoopbackHttpServer.h"
#include "support/WaitUntil.h"
#include "tools/service-standin/ServiceStandIn.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace EndToEnd {

namespace AX = AccessibilityAttribute;
inline constexpr AccessibilityService::Timeout timeout {500};

// AT-SPI state bits and roles the tests look at.
inline constexpr int activeState = 1, focusedState = 12, showingState = 25;
inline constexpr uint pushButtonRole = 43;

// Runs a program to its end within the deadline; its exit code, -1 when it did not end.
inline int runTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment, QString* output = nullptr)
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

// The loudest 16-bit sample of the WAV recording a transcription request carries
// (base64 in "input_audio"); -1 when there is none.
inline int loudestSample(const LoopbackHttpRequest& request)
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

inline QList<AccessibleElement> children(AccessibilityService& service, const AccessibleElement& element)
{
    const AccessibleRead read = service.read(element, AX::children, timeout);
    const auto* list = std::get_if<QList<AccessibleElement>>(&read.value);
    return list ? *list : QList<AccessibleElement> {};
}

// The first showing element of the application's showing windows, or of `root`, that
// passes `matches` (breadth first, bounded).
inline std::optional<AccessibleElement> firstShowing(AccessibilityService& service, const AtSpi& atspi,
                                                     const AccessibleElement& application,
                                                     const std::function<bool(const AccessibleElement&)>& matches,
                                                     std::optional<AccessibleElement> root = std::nullopt)
{
    QList<AccessibleElement> queue;
    if (root) {
        queue.append(*root);
    } else {
        for (const AccessibleElement& window : children(service, application)) {
            if (AtSpi::has(atspi.states(window), showingState))
                queue.append(window);
        }
    }
    for (qsizetype head = 0; head < queue.size() && head < 800; ++head) {
        const AccessibleElement element = queue.at(head);
        if (!AtSpi::has(atspi.states(element), showingState))
            continue;
        if (matches(element))
            return element;
        queue.append(children(service, element));
    }
    return std::nullopt;
}

// The first showing element of the application whose name passes `matches`.
inline std::optional<AccessibleElement> showingNamed(AccessibilityService& service, const AtSpi& atspi,
                                                     const AccessibleElement& application,
                                                     const std::function<bool(const QString&)>& matches)
{
    return firstShowing(service, atspi, application, [&](const AccessibleElement& element) {
        const AccessibleRead read = service.read(element, AX::title, timeout);
        const auto* text = std::get_if<QString>(&read.value);
        return text && matches(*text);
    });
}

// The first showing push button under `root` (breadth first, bounded).
inline std::optional<AccessibleElement> showingButton(AccessibilityService& service, const AtSpi& atspi, const AccessibleElement& root)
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

// The account service stand-in, a speech peer that hears `spoken` and a model peer that
// streams `polished` back.
struct DictationPeers {
    DictationPeers(const QString& spoken, const QString& polished)
    {
        speech.setHandler([spoken](const LoopbackHttpRequest& request) {
            if (request.path().endsWith("/audio/transcriptions"))
                return LoopbackHttpReply::json(200, {{"text", spoken}});
            return LoopbackHttpReply::json(404, {{"error", "unexpected"}});
        });
        model.setHandler([polished](const LoopbackHttpRequest& request) {
            if (!request.path().endsWith("/chat/completions"))
                return LoopbackHttpReply::json(404, {{"error", "unexpected"}});
            const QJsonObject choice {{"delta", QJsonObject {{"content", polished}}}};
            return LoopbackHttpReply::sse({QJsonDocument(QJsonObject {{"choices", QJsonArray {choice}}}).toJson(QJsonDocument::Compact),
                                           "[DONE]"});
        });
    }

    // The program's surroundings: the desktop's, with the peers as its services and a
    // browser that does nothing (the test approves the sign-in itself).
    QProcessEnvironment programEnvironment(const QProcessEnvironment& desktop) const
    {
        QProcessEnvironment environment = desktop;
        environment.insert(QStringLiteral("ORVANE_SERVICE_ORIGIN"), standIn.origin().toString());
        environment.insert(QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("sk-speech"));
        environment.insert(QStringLiteral("OPENROUTER_BASE_URL"), speech.baseUrl() + QStringLiteral("/v1"));
        environment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-model"));
        environment.insert(QStringLiteral("OPENAI_BASE_URL"), model.baseUrl());
        environment.insert(QStringLiteral("KORVELL_VOICE_TRANSCRIPT_POLISHING_ENABLED"), QStringLiteral("true"));
        environment.insert(QStringLiteral("BROWSER"), QStandardPaths::findExecutable(QStringLiteral("true")));
        environment.remove(QStringLiteral("ORVANE_PLATFORM"));
        return environment;
    }

    ServiceStandIn standIn {ServiceStandIn::Options {}};
    LoopbackHttpServer speech;
    LoopbackHttpServer model;
};

// The assistant's model on the Responses wire: `answer` whole when not streamed, else in
// two deltas cut at `split`, then the completion.
inline LoopbackHttpReply responsesAnswer(const LoopbackHttpRequest& request, const QString& answer, qsizetype split = 3)
{
    if (!request.path().endsWith("/responses"))
        return LoopbackHttpReply::json(404, {{"error", "unexpected"}});
    if (!request.json().value(QStringLiteral("stream")).toBool()) {
        const QJsonObject text {{"type", "output_text"}, {"text", answer}};
        const QJsonObject message {{"type", "message"}, {"content", QJsonArray {text}}};
        return LoopbackHttpReply::json(200, {{"status", "completed"}, {"output", QJsonArray {message}}});
    }
    const auto delta = [](const QString& text) {
        return QJsonDocument(QJsonObject {{"type", "response.output_text.delta"}, {"delta", text}}).toJson(QJsonDocument::Compact);
    };
    return LoopbackHttpReply::sse({delta(answer.left(split)), delta(answer.mid(split)),
                                   R"({"type":"response.completed","response":{"status":"completed","output":[]}})"});
}

// The image URLs a Responses request sends, of every turn in order.
inline QStringList imagesSent(const LoopbackHttpRequest& request)
{
    QStringList urls;
    for (const QJsonValue& input : request.json().value(QStringLiteral("input")).toArray()) {
        for (const QJsonValue& part : input.toObject().value(QStringLiteral("content")).toArray()) {
            if (part.toObject().value(QStringLiteral("type")).toString() == QStringLiteral("input_image"))
                urls.append(part.toObject().value(QStringLiteral("image_url")).toString());
        }
    }
    return urls;
}

// The settings of a first-run guide finished earlier, so it does not open at launch.
inline QByteArray finishedGuideProgress()
{
    const QJsonObject progress {{"version", 4}, {"step", 2}, {"completed", QJsonArray {}}, {"skipped", QJsonArray {0, 1, 3, 2}}, {"finished", true}};
    return QJsonDocument(progress).toJson(QJsonDocument::Compact);
}

// Qt applications on the private desktop expose their accessibility tree.
// Our view of a private desktop's accessibility: its bus switched on through the desktop's
// session bus, the service reading it and the raw reads. No service when the bus is not up.
struct DesktopAccessibility {
    std::unique_ptr<AtSpiAccessibilityService> service;
    std::optional<AtSpi> atspi;
};

// `display`: the X display whose input accessibility needs; none on Wayland.
inline DesktopAccessibility openDesktopAccessibility(const QString& sessionBusAddress,
                                                     std::optional<QString> display = std::nullopt)
{
    LinuxPermissionProbe::Endpoints endpoints;
    // The private accessibility bus starts on the first call, slowly on a loaded machine.
    endpoints.deadline = std::chrono::seconds(10);
    endpoints.busAddress = sessionBusAddress;
    endpoints.display = display;
    endpoints.needsX11Input = display.has_value();
    auto permissions = std::make_shared<LinuxPermissionProbe>(endpoints);
    DesktopAccessibility opened;
    if (!permissions->requestAccessibility())
        return opened;
    auto service = std::make_unique<AtSpiAccessibilityService>(permissions, sessionBusAddress);
    const std::optional<QDBusConnection> bus = service->bus();
    if (!bus)
        return opened;
    opened.atspi.emplace(AtSpi {*bus});
    opened.service = std::move(service);
    return opened;
}

inline QProcessEnvironment withAccessibility(QProcessEnvironment environment)
{
    environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return environment;
}

// The program, started signed out, signs in through its gate: the test presses the gate's
// button, approves the code at the stand-in and waits until the program has read its
// account and the gate is gone.
inline ::testing::AssertionResult signIn(const QProcess& program, AccessibilityService& service, const AtSpi& atspi,
                                         ServiceStandIn& standIn, AccessibleElement* programElement)
{
    using namespace std::chrono_literals;
    // Counted from here: an earlier start of the program read it too.
    const int accountReads = standIn.requestCount(QStringLiteral("GET /api/account"));
    std::optional<AccessibleElement> application;
    if (!waitUntil([&] { return (application = service.applicationElement(program.processId(), timeout)).has_value(); }, 30s))
        return ::testing::AssertionFailure() << "the program never showed on the accessibility bus";
    std::optional<AccessibleElement> button;
    if (!waitUntil([&] { return (button = showingButton(service, atspi, *application)).has_value(); }, 30s))
        return ::testing::AssertionFailure() << "no sign-in button";
    if (!atspi.press(*button))
        return ::testing::AssertionFailure() << "the sign-in button did not take the press";
    if (!waitUntil([&] { return !standIn.pendingUserCodes().isEmpty(); }, 20s) || !standIn.approve(standIn.pendingUserCodes().first()))
        return ::testing::AssertionFailure() << "no sign-in to approve";
    if (!waitUntil([&] { return standIn.requestCount(QStringLiteral("GET /api/account")) > accountReads; }, 30s))
        return ::testing::AssertionFailure() << "the program never read its account";
    if (!waitUntil([&] { return !AtSpi::has(atspi.states(*button), showingState); }, 30s))
        return ::testing::AssertionFailure() << "the sign-in gate stayed";
    *programElement = *application;
    return ::testing::AssertionSuccess();
}

// The application dictated into: a Qt field holding "ab" with the keyboard, and a clipboard
// holding "earlier" (among other formats); `extraArguments` go to it as well.
inline ::testing::AssertionResult startTarget(QProcess& target, const QProcessEnvironment& environment,
                                              AccessibilityService& service, AccessibleElement* application,
                                              AccessibleElement* field, const QStringList& extraArguments = {})
{
    using namespace std::chrono_literals;
    target.setProcessEnvironment(environment);
    target.start(QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD),
                 QStringList {QStringLiteral("--text"), QStringLiteral("ab"), QStringLiteral("--clipboard")} + extraArguments);
    if (!target.waitForStarted(10000))
        return ::testing::AssertionFailure() << "the target did not start";
    QByteArray ready;
    if (!waitUntil([&] {
            ready += target.readAllStandardOutput();
            return ready.contains('\n');
        }, 20s)
        || !ready.startsWith("ready 1"))
        return ::testing::AssertionFailure() << "the target's field has no keyboard or clipboard: " << ready.constData();
    std::optional<AccessibleElement> element;
    if (!waitUntil([&] { return (element = service.applicationElement(target.processId(), timeout)).has_value(); }, 20s))
        return ::testing::AssertionFailure() << "the target never showed on the accessibility bus";
    *application = *element;
    if (!waitUntil([&] {
            const AccessibleRead read = service.read(*application, AX::focusedUIElement, timeout);
            if (const auto* focused = std::get_if<AccessibleElement>(&read.value))
                *field = *focused;
            return !field->isNull();
        }, 20s))
        return ::testing::AssertionFailure() << "the target's focused field is not readable";
    return ::testing::AssertionSuccess();
}

// The field's text, empty when unreadable.
inline QString fieldValue(AccessibilityService& service, const AccessibleElement& field)
{
    const AccessibleRead read = service.read(field, AX::value, timeout);
    const auto* value = std::get_if<QString>(&read.value);
    return value ? *value : QString();
}

// A recording runs: the sound server lists a client reading a source.
inline bool recording(const QProcessEnvironment& environment)
{
    QString listed;
    return runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")},
                   environment, &listed)
            == 0
        && !listed.trimmed().isEmpty();
}

inline int showingWindows(AccessibilityService& service, const AtSpi& atspi, const AccessibleElement& application)
{
    int count = 0;
    for (const AccessibleElement& window : children(service, application))
        count += AtSpi::has(atspi.states(window), showingState) ? 1 : 0;
    return count;
}

} // namespace EndToEnd
