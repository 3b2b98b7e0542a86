#pragma once

#include "support/LoopbackHttpServer.h"
#include "support/PulseAudioTestServer.h"
#include "support/X11TestSession.h"
#include "tools/service-standin/ServiceStandIn.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>

// SIGINT, SIGTERM and SIGHUP end the driver's waits, so that it unwinds and takes its desktop
// down instead of dying with it still running.
namespace HarnessInterruption {
void install();
bool requested();
} // namespace HarnessInterruption

// Processes events until `condition` holds; false when `deadline` passes first or the driver
// was interrupted.
bool awaitCondition(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

// The private desktop the driver runs the program on: Xvfb (24-bit) with openbox, its own
// session and accessibility buses and runtime folder, a PulseAudio daemon whose null sink's
// monitor is the default input, the account service stand-in, and loopback speech and model
// peers (the real services instead where the caller's environment holds their keys).
// Everything goes down with the object.
class HarnessDesktop {
public:
    HarnessDesktop();
    ~HarnessDesktop();

    bool start(QString* error);

    // What the loopback peers answer from now on: the speech peer's transcript and the
    // model's polished text (empty: the transcript back).
    void setAnswers(const QString& transcript, const QString& polished);

    // The desktop's environment for the program, with the peers as its services.
    QProcessEnvironment programEnvironment() const;
    // The desktop's environment for other programs (players, the field dictated into).
    QProcessEnvironment environment() const { return m_session.environment(); }
    QString sessionBusAddress() const { return m_session.sessionBusAddress(); }
    // A private folder of the run for generated files.
    QString scratch() const { return m_scratch.path(); }

    // Launches the program normally, signs it in through its gate at the stand-in and ends
    // it; later launches on this desktop start signed in.
    bool signIn(const QString& program, QString* error);

    // The sound server lists a client reading a source.
    bool recording() const;
    // Plays a WAV into the sink whose monitor the program records.
    bool play(const QString& wavFile, QString* error) const;
    // A WAV of a quiet room, the input of a case without speech.
    bool writeRoomNoise(const QString& wavFile, QString* error) const;
    // Speaks `text` with espeak-ng into a WAV in the scratch folder.
    bool speak(const QString& text, const QString& wavFile, QString* error) const;

    // Runs `program` on the desktop to its end within `deadline`: its exit code, -1 when it
    // did not end (it is then stopped).
    int run(const QString& program, const QStringList& arguments, std::chrono::milliseconds deadline,
            QByteArray* output = nullptr, QByteArray* errors = nullptr) const;
    static int runIn(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments,
                     std::chrono::milliseconds deadline, QByteArray* output = nullptr, QByteArray* errors = nullptr);

    static bool realSpeech() { return qEnvironmentVariableIsSet("OPENROUTER_API_KEY"); }
    static bool realModel() { return qEnvironmentVariableIsSet("OPENAI_API_KEY"); }

private:
    QTemporaryDir m_scratch;
    X11TestSession m_session;
    std::unique_ptr<PulseAudioTestServer> m_pulse;
    ServiceStandIn m_standIn {ServiceStandIn::Options {}};
    LoopbackHttpServer m_speech;
    LoopbackHttpServer m_model;
    QString m_transcript;
    QString m_polished;
};
