#pragma once

#include "platform/UpdateEngine.h"

#include <QStringList>

// A scripted update cycle. The test says what the next check finds; a download waits for
// the test to finish or fail it. Every answer of the driver is recorded in `answers`:
// "offer:install", "ready:decline", "cancel", "relaunch:postponed", "installAtQuit", ...
class SimulatedUpdateEngine final : public UpdateEngine {
public:
    struct Script {
        // No offer: the check finds nothing (abort 1001).
        std::optional<Offer> offer;
        QUrl downloadURL;
        // Refuses to start.
        bool failStart = false;
    };

    bool start(Driver& driver, QString* error) override;
    bool canCheckNow() const override { return m_started && !m_running && m_checkPossible; }
    void checkNow() override;
    void installAtQuit() override;

    // Test face.
    Script script;
    QStringList answers;
    int checks = 0;
    QStringList feedsRead;
    void setCheckPossible(bool possible) { m_checkPossible = possible; }
    bool running() const { return m_running; }
    bool downloading() const { return m_downloading; }
    // Ends the waiting download: extraction and the ready report.
    void finishDownload();
    // Aborts the running cycle with `code`, then ends it.
    void abort(int code);
    // Ends the cycle (a cancellation is only recorded until then).
    void endCycle();
    // The driver dismisses the installation.
    void dismiss();

private:
    void ready();
    void answerReady(Choice choice);
    void finish(bool withError);

    Driver* m_driver = nullptr;
    bool m_started = false;
    bool m_running = false;
    bool m_downloading = false;
    bool m_checkPossible = true;
    bool m_replied = false;
};
