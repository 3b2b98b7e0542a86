/*
 * Collects Escape presses from an application-wide event filter and from a monitor for other
 * applications, and sends both to one press callback. That callback asks route whether the press
 * closes an image preview, belongs to the outside target or cancels the session. beginSession has
 * to run first, since route compares the click count with the value stored there.
 */
#include "hud/VoiceHUDEscapeRouter.h"

#include "diagnostics/AppLogger.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>

VoiceHUDEscapeRouter::VoiceHUDEscapeRouter(Services services, std::function<bool()> press)
    : m_services(std::move(services))
    , m_press(std::move(press))
{
    if (!m_services.logger)
        m_services.logger = &AppLogger::shared();
    if (m_services.monitor) {
        QPointer<VoiceHUDEscapeRouter> self(this);
        // A raw pointer, because a shared one held by the monitor's own handler would keep the
        // monitor alive forever.
        EscapeMonitor* monitor = m_services.monitor.get();
        m_services.monitor->setHandler([self, monitor] {
            // Escape into one of our own windows is the event filter's, unless the desktop
            // took the key before any window saw it.
            if (self && (monitor->takesTheKey() || !QGuiApplication::focusWindow()))
                self->m_press();
        });
    }
}

// The monitor is shared and may live on, so it is switched off and its handler removed.
VoiceHUDEscapeRouter::~VoiceHUDEscapeRouter()
{
    if (m_filterInstalled && qApp)
        qApp->removeEventFilter(this);
    if (m_services.monitor) {
        m_services.monitor->setActive(false);
        m_services.monitor->setHandler({});
    }
}

// Safe to repeat. The filter stays until destruction, so presses between sessions still reach the
// callback, which has to refuse them.
void VoiceHUDEscapeRouter::listenInOwnWindows()
{
    if (m_filterInstalled || !qApp)
        return;
    qApp->installEventFilter(this);
    m_filterInstalled = true;
}

void VoiceHUDEscapeRouter::setListening(bool listening)
{
    if (m_services.monitor)
        m_services.monitor->setActive(listening);
}

void VoiceHUDEscapeRouter::beginSession()
{
    m_passedOn = false;
    m_revisionAtSessionStart = revision();
}

void VoiceHUDEscapeRouter::endSession()
{
    m_revisionAtSessionStart = 0;
    m_passedOn = false;
    setListening(false);
}

// Without a counter this is 0 at the start and later, so route does not choose the outside target.
quint64 VoiceHUDEscapeRouter::revision() const
{
    return m_services.externalInteractionRevision ? m_services.externalInteractionRevision() : 0;
}

bool VoiceHUDEscapeRouter::eventFilter(QObject* watched, QEvent* event)
{
    // Only the key press aimed at a window counts; the same event also passes its widgets.
    if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape || key->text() == QStringLiteral("\x1b"))
            return m_press();
    }
    return QObject::eventFilter(watched, event);
}

// Starting at revision 5, one outside click gives 6. With the target in front, the first Escape
// goes to it and sets m_passedOn; the second cancels. Closing an image preview also sets the flag,
// so the next press cancels unless another preview is open.
VoiceHUDEscapeRouter::Route VoiceHUDEscapeRouter::route()
{
    AppLogger& logger = *m_services.logger;
    if (m_services.dismissImagePreview && m_services.dismissImagePreview()) {
        m_passedOn = true;
        logger.log([] { return QStringLiteral("voiceHUD escape delegatedToInternalImagePreview"); });
        return Route::imagePreview;
    }
    const quint64 current = revision();
    auto frontmost = [this] {
        return m_services.isCapturedTargetAppFrontmost && m_services.isCapturedTargetAppFrontmost();
    };
    if (frontmost() && m_revisionAtSessionStart < current && !m_passedOn) {
        m_passedOn = true;
        logger.log([current] {
            return QStringLiteral("voiceHUD escape delegatedToExternalTarget interactionRevision=%1 oncePerSession=true")
                .arg(current);
        });
        return Route::externalTarget;
    }
    const bool consumed = m_passedOn;
    logger.log([&] {
        return QStringLiteral("voiceHUD escape cancel recording externalFrontmost=%1 interactionRevision=%2 transientLayerConsumed=%3")
            .arg(frontmost() ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(current)
            .arg(consumed ? QStringLiteral("true") : QStringLiteral("false"));
    });
    return Route::cancel;
}
