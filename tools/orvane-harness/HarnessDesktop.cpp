/*
 * Brings up the desktop for a run, signs the program in on it and supplies the sound it records.
 * start() must succeed before the rest is used, because the environments, the tools and the
 * sign-in rely on the servers it starts. Most helper programs go through run() and runIn(), which
 * wait with awaitCondition(), so one signal flag cuts those waits short. Speech and model answers
 * come from handlers that read two strings set by setAnswers(). Methods with an error parameter
 * write to it without a null check and report failure by returning false.
 */
#include "HarnessDesktop.h"

#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/PrivateFiles.h"
#include "support/EndToEndDesktop.h"
#include "support/WaitUntil.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <csignal>

using namespace std::chrono_literals;

namespace {

// Set by the signal handler, read by the waits and not cleared again: after one signal, every
// later awaitCondition() returns false too.
std::atomic<bool> interrupted {false};

void noteSignal(int)
{
    // A signal handler may do very little, so it just stores the flag; the waiting code does the
    // unwinding.
    interrupted = true;
}

} // namespace

void HarnessInterruption::install()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, noteSignal);
}

bool HarnessInterruption::requested()
{
    return interrupted;
}

bool awaitCondition(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    // The flag is tested first, so the condition is not evaluated once a signal came. The second
    // test turns a wait ended by the signal into false, even if the condition held at that moment.
    return waitUntil([&] { return interrupted || condition(); }, deadline) && !interrupted;
}

HarnessDesktop::HarnessDesktop()
    : m_session([] {
        X11TestSession::Options options;
        options.windowManager = true;
        options.accessibilityBus = true;
        options.startDeadlineMs = 30000;
        return options;
    }())
{
    // The handlers read the answers when a request arrives, so setAnswers() takes effect without
    // installing them again. They capture this, which ties them to the object's address.
    m_speech.setHandler([this](const LoopbackHttpRequest& request) {
        if (!request.path().endsWith("/audio/transcriptions"))
            return LoopbackHttpReply::json(404, {{"error", "unexpected"}});
        return LoopbackHttpReply::json(200, {{"text", m_transcript}});
    });
    m_model.setHandler([this](const LoopbackHttpRequest& request) {
        if (!request.path().endsWith("/chat/completions"))
            return LoopbackHttpReply::json(404, {{"error", "unexpected"}});
        const QString answer = m_polished.isEmpty() ? m_transcript : m_polished;
        const QJsonObject choice {{"delta", QJsonObject {{"content", answer}}}};
        // The reply is a stream with the whole answer in a single delta, followed by the end mark,
        // the form a streaming chat client reads.
        return LoopbackHttpReply::sse({QJsonDocument(QJsonObject {{"choices", QJsonArray {choice}}}).toJson(QJsonDocument::Compact),
                                       "[DONE]"});
    });
}

HarnessDesktop::~HarnessDesktop() = default;

bool HarnessDesktop::start(QString* error)
{
    if (!m_scratch.isValid()) {
        *error = QStringLiteral("no private scratch folder");
        return false;
    }
    QFile::setPermissions(m_scratch.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Looked up before any server starts, so a missing tool is reported by name at once and not as
    // a failed case later.
    for (const char* tool : {"espeak-ng", "paplay", "pactl"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            *error = QString::fromLatin1(tool) + QStringLiteral(" is missing (scripts/install-deps)");
            return false;
        }
    }
    m_pulse = std::make_unique<PulseAudioTestServer>(m_scratch.path());
    // The session has to be up before the pactl calls below, as run() takes its environment from
    // it.
    if (!m_pulse->start(error) || !m_session.start(error))
        return false;
    // The program's own sounds (its cues) go to speakers of their own, as on a desktop whose
    // microphone does not hear them; the microphone hears only what the driver plays.
    const QString speakers = QStringLiteral("orvane_speakers");
    // The order counts: the sink must exist before it can become the default. The default source
    // is the monitor of the other sink, the one play() names.
    if (run(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + speakers}, 30s) < 0
        || run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), speakers}, 30s) != 0
        || run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), PulseAudioTestServer::sinkName() + QStringLiteral(".monitor")}, 30s) != 0) {
        *error = QStringLiteral("the sound server's speakers could not be set up");
        return false;
    }
    if (!m_standIn.listen()) {
        *error = QStringLiteral("the service stand-in cannot listen on 127.0.0.1");
        return false;
    }
    return true;
}

void HarnessDesktop::setAnswers(const QString& transcript, const QString& polished)
{
    // Call this before the case's first trigger; a request that arrives earlier gets the previous
    // case's answers.
    m_transcript = transcript;
    m_polished = polished;
}

QProcessEnvironment HarnessDesktop::programEnvironment() const
{
    QProcessEnvironment environment = EndToEnd::withAccessibility(m_session.environment());
    environment.insert(QStringLiteral("ORVANE_SERVICE_ORIGIN"), m_standIn.origin().toString());
    // A key that is set, even to an empty text, counts as the real service, and then neither its
    // key nor its address is replaced here.
    if (!realSpeech()) {
        environment.insert(QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("sk-loopback-speech"));
        environment.insert(QStringLiteral("OPENROUTER_BASE_URL"), m_speech.baseUrl() + QStringLiteral("/v1"));
    }
    if (!realModel()) {
        environment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-loopback-model"));
        environment.insert(QStringLiteral("OPENAI_BASE_URL"), m_model.baseUrl());
    }
    // The sign-in page goes to a browser that does nothing: the driver approves the code.
    environment.insert(QStringLiteral("BROWSER"), QStandardPaths::findExecutable(QStringLiteral("true")));
    environment.remove(QStringLiteral("ORVANE_PLATFORM"));
    return environment;
}

bool HarnessDesktop::signIn(const QString& program, QString* error)
{
    LinuxPermissionProbe::Endpoints endpoints;
    // The private accessibility bus starts on the first call, slowly on a loaded machine.
    endpoints.deadline = 10s;
    endpoints.busAddress = m_session.sessionBusAddress();
    endpoints.display = m_session.display();
    // The probe's accessibility request has to succeed first; the service built on it then looks
    // up the bus.
    auto permissions = std::make_shared<LinuxPermissionProbe>(endpoints);
    if (!permissions->requestAccessibility()) {
        *error = QStringLiteral("the desktop's accessibility bus does not answer");
        return false;
    }
    AtSpiAccessibilityService accessibility(permissions, m_session.sessionBusAddress());
    const auto bus = accessibility.bus();
    if (!bus) {
        *error = QStringLiteral("no accessibility bus");
        return false;
    }
    const EndToEnd::AtSpi atspi {*bus};
    QProcess process;
    process.setProcessEnvironment(programEnvironment());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, {});
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("the program did not start: ") + process.errorString();
        return false;
    }
    AccessibleElement element;
    // The outcome is kept and not returned at once, so that the program is stopped after a failed
    // sign-in as well.
    const ::testing::AssertionResult signedIn = EndToEnd::signIn(process, accessibility, atspi, m_standIn, &element);
    // A quit as the desktop asks for one: the account is stored by then.
    process.terminate();
    // Fifteen seconds to quit, then a kill and up to five more. How the program exited does not
    // count towards the result.
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (!signedIn) {
        *error = QStringLiteral("sign-in failed: ") + QString::fromUtf8(signedIn.message());
        return false;
    }
    return true;
}

bool HarnessDesktop::recording() const
{
    return EndToEnd::recording(m_session.environment());
}

bool HarnessDesktop::play(const QString& wavFile, QString* error) const
{
    QByteArray errors;
    // The sink is named because the default one is the separate speakers, which the microphone
    // does not hear. The call returns once paplay has ended, so a command after it comes after the
    // speech.
    if (run(QStringLiteral("paplay"), {QStringLiteral("--device=") + PulseAudioTestServer::sinkName(), wavFile}, 60s, nullptr, &errors) == 0)
        return true;
    *error = QStringLiteral("paplay failed: ") + QString::fromUtf8(errors.trimmed());
    return false;
}

bool HarnessDesktop::writeRoomNoise(const QString& wavFile, QString* error) const
{
    // Two seconds of a quiet room: steady noise far below speech, as a microphone hears
    // when nobody talks (an exactly silent input reads as a broken capture).
    constexpr quint32 rate = 16000, samples = 2 * rate;
    QByteArray wav;
    QDataStream stream(&wav, QIODevice::WriteOnly);
    // QDataStream writes big-endian by default, while WAV fields are little-endian. The tags use
    // writeRawData because the stream operator would put a length before them.
    stream.setByteOrder(QDataStream::LittleEndian);
    stream.writeRawData("RIFF", 4);
    // 32,000 samples of two bytes are 64,000 bytes of sound; the RIFF size adds the 36 header
    // bytes that follow this field, giving 64,036.
    stream << quint32(36 + samples * 2);
    stream.writeRawData("WAVEfmt ", 8);
    // In order: format block of 16 bytes, PCM, one channel, 16,000 samples a second, 32,000 bytes
    // a second, 2 bytes a sample, 16 bits.
    stream << quint32(16) << quint16(1) << quint16(1) << rate << quint32(rate * 2) << quint16(2) << quint16(16);
    stream.writeRawData("data", 4);
    stream << quint32(samples * 2);
    // A fixed start gives the same noise in each run. It must not be zero, since shifts and xors
    // would then yield zero for ever.
    quint32 state = 2463534242u;
    for (quint32 index = 0; index < samples; ++index) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The remainder is 0 to 120, so samples lie between -60 and 60, out of a range of about
        // 32,767 either way.
        stream << qint16(int(state % 121) - 60);
    }
    return PrivateFiles::writeAtomically(wavFile, wav, error);
}

bool HarnessDesktop::speak(const QString& text, const QString& wavFile, QString* error) const
{
    QByteArray errors;
    // With -w the speech goes into the file and is not played, so nothing reaches the microphone
    // until play() is called.
    if (run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wavFile, text}, 60s, nullptr, &errors) == 0)
        return true;
    *error = QStringLiteral("espeak-ng failed: ") + QString::fromUtf8(errors.trimmed());
    return false;
}

int HarnessDesktop::run(const QString& program, const QStringList& arguments, std::chrono::milliseconds deadline,
                        QByteArray* output, QByteArray* errors) const
{
    return runIn(m_session.environment(), program, arguments, deadline, output, errors);
}

int HarnessDesktop::runIn(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments,
                          std::chrono::milliseconds deadline, QByteArray* output, QByteArray* errors)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // A program that cannot be started gives -1 as well, and the caller's output buffers are left
    // untouched.
    if (!process.waitForStarted(10000))
        return -1;
    QByteArray out, err;
    // Read as it comes, so that a chatty program never blocks on a full pipe.
    const bool ended = awaitCondition([&] {
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return process.state() == QProcess::NotRunning;
    }, deadline);
    // Reached on the deadline and also on a signal, so an interrupted driver does not leave the
    // program running.
    if (!ended) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Collects what arrived after the last poll, including anything written while the program was
    // being stopped.
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    if (output)
        *output = out;
    if (errors)
        *errors = err;
    // An exit code counts when the program ended by itself in time. One that is terminated at the
    // deadline and then exits with 0 still gives -1, as does a crash.
    return ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
