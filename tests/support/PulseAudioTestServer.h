#pragma once

#include <QProcess>
#include <QString>

// A PulseAudio daemon of the test's own, with a null sink whose monitor is the default
// input, reached through PULSE_SERVER (set while it runs).
class PulseAudioTestServer {
public:
    explicit PulseAudioTestServer(const QString& root);
    ~PulseAudioTestServer();
    PulseAudioTestServer(const PulseAudioTestServer&) = delete;
    PulseAudioTestServer& operator=(const PulseAudioTestServer&) = delete;

    // Starts the daemon and waits (15 s at most) until it offers an input; false with
    // the reason otherwise. It may be started again after `kill()`.
    bool start(QString* error);
    // Ends the daemon at once, as a crash would.
    void kill();
    // Stops the daemon (SIGSTOP) or lets it go on: a server that accepts and never answers.
    void setStalled(bool stalled);

    static QString sinkName() { return QStringLiteral("orvane_test"); }

    // Debian packages behind the daemon; a test skips (fails in CI) without them.
    static QString missingTool();

private:
    QString m_root;
    QString m_socket;
    QProcess m_daemon;
};
