#pragma once

#include "platform/input/HotKeyRegistrar.h"
#include "platform/linux/x11/X11Keymap.h"
#include "platform/linux/x11/XcbConnection.h"

#include <QHash>
#include <QObject>

#include <memory>
#include <set>

class QSocketNotifier;

// System hot keys as passive key grabs on the root window of a connection of our own,
// read on the thread that creates it (the main thread) through a socket notifier.
class X11HotKeyRegistrar final : public QObject, public HotKeyRegistrar {
    Q_OBJECT
public:
    // `functionKeyName`: the XKB name of the key that plays Fn (never grabbed as Control).
    // `displayName` empty means $DISPLAY.
    explicit X11HotKeyRegistrar(const QString& functionKeyName, const QByteArray& displayName = {});
    ~X11HotKeyRegistrar() override;

    int registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override;
    void unregisterHotKey(std::uint32_t id) override;
    void setPressHandler(std::function<void(std::uint32_t id)> handler) override;
    QString unavailableReason() const override { return m_unavailableReason; }
    KeyPositions keyPositions() const override { return m_keymap.positions; }

private:
    struct Grab {
        xcb_keycode_t keycode;
        std::uint16_t modifiers;
    };

    // The grab's modifiers, or none when the mask needs a modifier this keymap lacks.
    std::optional<std::uint16_t> xModifiers(std::uint32_t modifiers) const;
    std::vector<std::uint16_t> lockVariants() const;
    void ungrab(const Grab& grab);
    void readEvents();

    std::unique_ptr<XcbConnection> m_x;
    X11Keymap m_keymap;
    QString m_unavailableReason;
    QSocketNotifier* m_notifier = nullptr;
    QHash<std::uint32_t, Grab> m_grabs;
    std::function<void(std::uint32_t)> m_handler;
    // Keys whose press fired and whose release has not come yet: auto-repeat fires nothing.
    std::set<xcb_keycode_t> m_down;
    QHash<xcb_keycode_t, xcb_timestamp_t> m_lastRelease;
};
