#pragma once

#include "platform/input/EscapeMonitor.h"

#include <QObject>

#include <functional>
#include <memory>

class AppLogger;

// Who an Escape press during a voice HUD session is for: the chat's open image preview
// first; then, once per session, the captured target application when it is in front and
// was clicked since the session began; else the session, which it cancels. It hears Escape
// in our own windows (an application-wide event filter) and, while listening, typed into
// other applications (the escape monitor). Main thread.
class VoiceHUDEscapeRouter final : public QObject {
    Q_OBJECT
public:
    struct Services {
        AppLogger* logger = nullptr;
        std::shared_ptr<EscapeMonitor> monitor;
        // The count of clicks in other applications; it only grows.
        std::function<quint64()> externalInteractionRevision;
        std::function<bool()> isCapturedTargetAppFrontmost;
        // Closes the image preview when it is open; true when it did.
        std::function<bool()> dismissImagePreview;
    };
    enum class Route { imagePreview, externalTarget, cancel };

    // `press` hears every Escape press and answers whether it used it.
    VoiceHUDEscapeRouter(Services services, std::function<bool()> press);
    ~VoiceHUDEscapeRouter() override;

    // Escape pressed in our own windows reaches `press` from now on.
    void listenInOwnWindows();
    // Escape typed into other applications reaches `press` while listening.
    void setListening(bool listening);
    // A session begins: clicks count from now, and the pass-on is unused.
    void beginSession();
    void endSession();
    // The press's way, decided and logged; a pass-on is used up by it.
    Route route();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    quint64 revision() const;

    Services m_services;
    std::function<bool()> m_press;
    bool m_filterInstalled = false;
    bool m_passedOn = false;
    quint64 m_revisionAtSessionStart = 0;
};
