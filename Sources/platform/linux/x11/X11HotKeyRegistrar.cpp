#include "platform/linux/x11/X11HotKeyRegistrar.h"

#include <QSocketNotifier>
#include <QTimer>

#include "platform/linux/x11/XcbXkb.h"

namespace {

constexpr std::uint32_t carbonCommand = 0x100;
constexpr std::uint32_t carbonShift = 0x200;
constexpr std::uint32_t carbonOption = 0x800;
constexpr std::uint32_t carbonControl = 0x1000;

} // namespace

X11HotKeyRegistrar::X11HotKeyRegistrar(const QString& functionKeyName, const QByteArray& displayName)
{
    // Under Wayland, X grabs would only see X clients; an explicit display is taken as is.
    if (displayName.isEmpty() && qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")) {
        m_unavailableReason = QStringLiteral("wayland");
        return;
    }
    if (displayName.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY")) {
        m_unavailableReason = QStringLiteral("noDisplay");
        return;
    }
    m_x = std::make_unique<XcbConnection>(displayName);
    if (!m_x->isOpen()) {
        m_unavailableReason = QStringLiteral("noDisplay");
        return;
    }
    m_keymap = X11Keymap::read(*m_x, functionKeyName);
    if (!m_keymap.valid) {
        m_unavailableReason = QStringLiteral("noKeymap");
        return;
    }
    // Auto-repeat then arrives as presses without releases in between.
    const auto flags = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    auto answer = m_x->reply<xcb_xkb_per_client_flags_reply_t>(
        xcb_xkb_per_client_flags(m_x->get(), XCB_XKB_ID_USE_CORE_KBD, flags, flags, 0, 0, 0).sequence);
    m_notifier = new QSocketNotifier(m_x->fileDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11HotKeyRegistrar::readEvents);
}

X11HotKeyRegistrar::~X11HotKeyRegistrar()
{
    if (!m_x)
        return;
    for (const Grab& grab : std::as_const(m_grabs))
        ungrab(grab);
    xcb_flush(m_x->get());
}

std::optional<std::uint16_t> X11HotKeyRegistrar::xModifiers(std::uint32_t modifiers) const
{
    std::uint16_t mask = 0;
    if (modifiers & carbonShift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & carbonControl)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & carbonOption)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & carbonCommand) {
        if (!m_keymap.superMask)
            return std::nullopt;
        mask |= m_keymap.superMask;
    }
    return mask;
}

std::vector<std::uint16_t> X11HotKeyRegistrar::lockVariants() const
{
    std::vector<std::uint16_t> variants {0, XCB_MOD_MASK_LOCK};
    if (m_keymap.numLockMask) {
        variants.push_back(m_keymap.numLockMask);
        variants.push_back(m_keymap.numLockMask | XCB_MOD_MASK_LOCK);
    }
    return variants;
}

int X11HotKeyRegistrar::registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers)
{
    if (!m_unavailableReason.isEmpty())
        return statusUnavailable;
    const auto native = m_keymap.positions.nativeKey(keyCode);
    const auto mask = xModifiers(modifiers);
    if (!native || !mask)
        return statusNoSuchKey;
    const Grab grab {static_cast<xcb_keycode_t>(*native), *mask};
    std::vector<xcb_void_cookie_t> cookies;
    for (const std::uint16_t variant : lockVariants()) {
        cookies.push_back(xcb_grab_key_checked(m_x->get(), 0, m_x->root(), grab.modifiers | variant, grab.keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    int status = statusRegistered;
    if (!m_x->sync()) {
        status = statusTimedOut;
        for (const xcb_void_cookie_t cookie : cookies)
            xcb_discard_reply(m_x->get(), cookie.sequence);
    } else {
        // The server has answered everything, so these checks do not wait.
        for (const xcb_void_cookie_t cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(m_x->get(), cookie)) {
                if (status == statusRegistered)
                    status = error->error_code;
                std::free(error);
            }
        }
    }
    if (status == statusRegistered)
        m_grabs.insert(id, grab);
    else
        ungrab(grab); // all four or none; ungrabbing a grab we do not hold does nothing
    xcb_flush(m_x->get());
    // The round trip may have read events off the socket that the notifier will not announce.
    QTimer::singleShot(0, this, &X11HotKeyRegistrar::readEvents);
    return status;
}

void X11HotKeyRegistrar::unregisterHotKey(std::uint32_t id)
{
    const auto it = m_grabs.constFind(id);
    if (it == m_grabs.cend())
        return;
    ungrab(*it);
    m_down.erase(it->keycode);
    m_grabs.erase(it);
    xcb_flush(m_x->get());
}

void X11HotKeyRegistrar::ungrab(const Grab& grab)
{
    for (const std::uint16_t variant : lockVariants())
        xcb_ungrab_key(m_x->get(), grab.keycode, m_x->root(), grab.modifiers | variant);
}

void X11HotKeyRegistrar::setPressHandler(std::function<void(std::uint32_t id)> handler)
{
    m_handler = std::move(handler);
}

void X11HotKeyRegistrar::readEvents()
{
    if (!m_x)
        return;
    const std::uint16_t ignored = XCB_MOD_MASK_LOCK | m_keymap.numLockMask;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_x->get())) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            const bool repeat = m_down.contains(press->detail) || m_lastRelease.value(press->detail) == press->time;
            m_down.insert(press->detail);
            const std::uint16_t state = press->state & 0xff & ~ignored;
            std::optional<std::uint32_t> id;
            for (auto it = m_grabs.cbegin(); it != m_grabs.cend() && !repeat; ++it) {
                if (it->keycode == press->detail && it->modifiers == state)
                    id = it.key();
            }
            if (id && m_handler) {
                const auto handler = m_handler;
                handler(*id);
            }
        } else if (type == XCB_KEY_RELEASE) {
            const auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
            m_down.erase(release->detail);
            m_lastRelease.insert(release->detail, release->time);
        }
        std::free(event);
    }
}
