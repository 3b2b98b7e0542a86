/*
 * Reads, requests and explains the system permissions. Reads and the screen capture and
 * accessibility requests run on m_permissionQueue, and their results are posted back to the
 * application object's thread, where the store's members and signals are handled.
 * requestSystemPermission passes through continuePermissionRequest, which ends in a grant, a
 * guidance text, the settings page, or, for an undecided microphone, a further request answered in
 * microphoneAnswered. m_permissionRequestInProgress lets one request run at a time, and
 * m_permissionReadRunning does the same for refreshes.
 */
#include "store/AssistantStore.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "platform/PlatformServices.h"
#include "screen/ScreenCaptureError.h"

#include <QCoreApplication>
#include <QPointer>

#include <utility>

namespace {

// The sound server answers for the microphone; it does not ask again.
QString microphoneDeniedGuidance()
{
    return QStringLiteral(L10N_MARK("麦克风授权已被拒绝，系统不会再次询问。请在系统设置的声音页面确认输入设备可用，并允许 Vocari 使用。"));
}

const char* flag(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// Creates the presenter on first use. Its callback holds a QPointer, so it does nothing once the
// store is gone.
PermissionGuidancePresenter& AssistantStore::guidance()
{
    if (!m_permissionGuidanceController) {
        QPointer<AssistantStore> self(this);
        m_permissionGuidanceController = m_collaborators.makeGuidance([self] {
            if (self)
                self->refreshPermissionStates();
        });
    }
    return *m_permissionGuidanceController;
}

// Stores the text for a permission, replacing an earlier one, or removes it when text is none. The
// signal goes out even if nothing changed, which is why callers that clear a text check for it
// first.
void AssistantStore::setGuidance(SystemPermission permission, std::optional<QString> text)
{
    if (text)
        m_permissionGuidance.insert(permission, *text);
    else
        m_permissionGuidance.remove(permission);
    emit permissionGuidanceChanged();
}

// What a request found and what asking answered, read off the main thread.
struct AssistantStore::PermissionRequestReading {
    PermissionStates states;
    // The answer of the system request; none when none was made.
    std::optional<bool> granted;
};

// Starts a background read, or notes that another is wanted if one is running. Three calls during
// a read lead to one further read, not three.
void AssistantStore::refreshPermissionStates()
{
    if (m_permissionReadRunning) {
        m_permissionReadAgain = true;
        return;
    }
    m_permissionReadRunning = true;
    const PlatformServices& platform = m_collaborators.platform;
    QPointer<AssistantStore> self(this);
    // The task gets its own copies of the probe and microphone pointers, so it does not reach into
    // the store from the queue. self is merely carried along there and tested after the hop back.
    m_permissionQueue->async([self, probe = platform.permissionProbe, microphone = platform.microphonePermission] {
        const PermissionStates states = PermissionStates::read(probe.get(), microphone.get());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, states] {
                if (!self)
                    return;
                // Must be cleared before the repeated call below, which would otherwise just set
                // m_permissionReadAgain and return without reading.
                self->m_permissionReadRunning = false;
                self->applyPermissionStates(states);
                if (std::exchange(self->m_permissionReadAgain, false))
                    self->refreshPermissionStates();
            },
            Qt::QueuedConnection);
    });
}

void AssistantStore::applyPermissionStates(const PermissionStates& states)
{
    // An unanswered accessibility check reads as not trusted, and m_accessibilityKnown keeps it
    // apart from a real refusal.
    m_accessibilityKnown = states.accessibilityTrusted.has_value();
    m_accessibilityTrusted = states.accessibilityTrusted.value_or(false);
    m_accessibilityRefusal = states.accessibilityRefusal;
    m_microphoneAuthorizationStatus = states.microphone;
    m_microphoneAuthorized = m_microphoneAuthorizationStatus == MicrophoneAuthorization::authorized;
    m_screenCaptureAuthorized = states.screenCaptureAuthorized;
    emit permissionStatesChanged();
    // A grant removes the advice that went with the missing permission. A permission that is still
    // missing keeps its text, so a refresh does not wipe guidance the user has yet to follow.
    if (m_microphoneAuthorized && m_permissionGuidance.contains(SystemPermission::microphone))
        setGuidance(SystemPermission::microphone, std::nullopt);
    if (m_screenCaptureAuthorized && m_permissionGuidance.contains(SystemPermission::screenCapture))
        setGuidance(SystemPermission::screenCapture, std::nullopt);
    if (m_accessibilityTrusted && m_permissionGuidance.contains(SystemPermission::accessibility))
        setGuidance(SystemPermission::accessibility, std::nullopt);
    appendDebug([&] {
        // The desktop's own answer, where it gave one, last.
        return QStringLiteral("refreshPermissionStates ax=%1 mic=%2 micStatus=%3 screen=%4")
                   .arg(m_accessibilityKnown ? flag(m_accessibilityTrusted) : "unknown", flag(m_microphoneAuthorized))
                   .arg(int(m_microphoneAuthorizationStatus))
                   .arg(flag(m_screenCaptureAuthorized))
               + (m_accessibilityRefusal.isEmpty() ? QString() : QStringLiteral(" axRefusal=") + m_accessibilityRefusal);
    });
    // exchange returns the old value, so this line is logged for the first applied read alone.
    if (!std::exchange(m_startupPermissionsLogged, true)) {
        appendDebug([&] {
            return QStringLiteral("startup permissions ax=%1 mic=%2 screen=%3")
                .arg(m_accessibilityKnown ? flag(m_accessibilityTrusted) : "unknown", flag(m_microphoneAuthorized),
                     flag(m_screenCaptureAuthorized));
        });
    }
}

// Starts a request unless one is already running, whichever permission that one is for; the new
// call is then dropped, not queued. The microphone is only read here; asking for it is left to
// continuePermissionRequest.
void AssistantStore::requestSystemPermission(SystemPermission permission)
{
    if (m_permissionRequestInProgress)
        return;
    appendDebug([&] {
        const ApplicationBundle* bundle = m_collaborators.platform.bundle.get();
        const QString identifier = bundle && !bundle->identifier().isEmpty() ? bundle->identifier() : QStringLiteral("unknown");
        return QStringLiteral("permission request kind=%1 bundle=%2 path=%3")
            .arg(SystemPermissions::rawValue(permission), identifier, QCoreApplication::applicationFilePath());
    });
    m_permissionRequestInProgress = permission;
    emit permissionRequestChanged();
    // The reads and the system requests wait for buses and servers: never on this thread.
    const PlatformServices& platform = m_collaborators.platform;
    QPointer<AssistantStore> self(this);
    m_permissionQueue->async([self, permission, probe = platform.permissionProbe, microphone = platform.microphonePermission] {
        PermissionRequestReading reading;
        reading.states = PermissionStates::read(probe.get(), microphone.get());
        // granted is filled only when something was asked, and a missing probe counts as a
        // refusal. For accessibility, comparing the optional with true means an unknown state is
        // asked about as well as a refused one.
        if (permission == SystemPermission::screenCapture && !reading.states.screenCaptureAuthorized)
            reading.granted = probe && probe->requestScreenCapture();
        else if (permission == SystemPermission::accessibility && reading.states.accessibilityTrusted != true)
            reading.granted = probe && probe->requestAccessibility();
        // Asking may have changed the states read above, so they are read again before being
        // handed on.
        if (reading.granted)
            reading.states = PermissionStates::read(probe.get(), microphone.get());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, permission, reading] {
                if (self)
                    self->continuePermissionRequest(permission, reading);
            },
            Qt::QueuedConnection);
    });
}

// Acts on the reading back on the application's thread. Branches that return are finished; those
// that break go on to open the settings page, which includes a permission that was already
// granted.
void AssistantStore::continuePermissionRequest(SystemPermission permission, const PermissionRequestReading& reading)
{
    m_permissionRequestInProgress.reset();
    emit permissionRequestChanged();
    // Has to come before the switch, which tests the microphone status set here, and before new
    // guidance texts are stored.
    applyPermissionStates(reading.states);
    switch (permission) {
    case SystemPermission::microphone:
        guidance().close();
        switch (m_microphoneAuthorizationStatus) {
        case MicrophoneAuthorization::notDetermined: {
            // Cleared a few lines above, and set again because the system's question is still
            // open; further requests are refused until microphoneAnswered resets it.
            m_permissionRequestInProgress = permission;
            emit permissionRequestChanged();
            setGuidance(permission, QStringLiteral(L10N_MARK("请在系统弹窗中选择允许。")));
            QPointer<AssistantStore> self(this);
            m_collaborators.platform.microphonePermission->requestAccess([self](bool granted) {
                // Queued, so microphoneAnswered runs on the application's thread whichever thread
                // delivers the answer, and never from inside requestAccess.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, granted] {
                        if (self)
                            self->microphoneAnswered(granted);
                    },
                    Qt::QueuedConnection);
            });
            return;
        }
        case MicrophoneAuthorization::restricted:
            // Returns without opening the settings page, unlike a denial, which shows its text and
            // then opens it.
            setGuidance(permission,
                        QStringLiteral(L10N_MARK("麦克风访问受系统或设备管理限制，请检查屏幕使用时间或联系设备管理员。")));
            return;
        case MicrophoneAuthorization::denied:
            setGuidance(permission, microphoneDeniedGuidance());
            break;
        case MicrophoneAuthorization::authorized:
            break;
        }
        break;
    case SystemPermission::screenCapture:
        // An empty granted means that capture was already authorised and nothing was asked, so the
        // settings page opens. An answer of either kind ends here.
        if (reading.granted) {
            appendDebug([&] { return QStringLiteral("permission result kind=screenCapture granted=") + flag(*reading.granted); });
            if (*reading.granted) {
                guidance().close();
                return;
            }
            // No settings page has this switch: the sentence says what to do instead.
            guidance().close();
            setGuidance(permission, screenCaptureMissingSentence());
            return;
        }
        break;
    case SystemPermission::accessibility:
        if (reading.granted) {
            appendDebug([&] { return QStringLiteral("permission result kind=accessibility granted=") + flag(*reading.granted); });
            if (*reading.granted) {
                guidance().close();
                return;
            }
            // Breaks rather than returns, so the settings page opens along with this text; if it
            // cannot be opened, the text is replaced by the one on finding the page by hand.
            setGuidance(permission, QStringLiteral(L10N_MARK("请在系统设置的辅助功能页面开启辅助技术（屏幕阅读器等所用的无障碍总线），并确认 X 服务器支持 XTEST，然后重新打开 Vocari。")));
        }
        break;
    }
    openSystemPermissionSettings(permission);
}

// With no permission object to ask, the sentence is the one for a missing display.
QString AssistantStore::screenCaptureMissingSentence() const
{
    const auto& permission = m_collaborators.platform.screenCapturePermission;
    return ScreenCaptureError::missing(permission ? permission->missing() : ScreenCapturePermission::Missing::display)
        .errorDescription();
}

// Ends a microphone request. A refusal leaves the stored status to the background read, but shows
// its guidance and opens the settings page straight away.
void AssistantStore::microphoneAnswered(bool granted)
{
    // The answer is the state: shown at once, never a moment of "not granted" while the
    // background read that confirms it runs.
    if (granted) {
        m_microphoneAuthorizationStatus = MicrophoneAuthorization::authorized;
        m_microphoneAuthorized = true;
        emit permissionStatesChanged();
        if (m_permissionGuidance.contains(SystemPermission::microphone))
            setGuidance(SystemPermission::microphone, std::nullopt);
    }
    // The request stays marked as running until here, so listeners told of a grant above still see
    // it in progress.
    m_permissionRequestInProgress.reset();
    emit permissionRequestChanged();
    refreshPermissionStates();
    appendDebug([&] { return QStringLiteral("permission result kind=microphone granted=") + flag(granted); });
    if (!granted) {
        setGuidance(SystemPermission::microphone,
                    microphoneDeniedGuidance());
        openSystemPermissionSettings(SystemPermission::microphone);
    }
}

void AssistantStore::openSystemPermissionSettings(SystemPermission permission)
{
    // A missing opener counts as a failed one. The presenter is shown either way and told which it
    // was.
    const bool opened = m_collaborators.platform.settingsOpener && m_collaborators.platform.settingsOpener->open(permission);
    guidance().show(permission, opened);
    if (!opened) {
        setGuidance(permission, L10n::fill(QStringLiteral(L10N_MARK("无法打开系统设置。请手动进入系统设置 → {0}。")),
                                           SystemPermissions::title(permission)));
        appendDebug([&] { return QStringLiteral("permission settings open failed kind=") + SystemPermissions::rawValue(permission); });
    }
}
