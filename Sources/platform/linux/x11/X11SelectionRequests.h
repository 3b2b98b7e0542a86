#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>

#include <memory>
#include <optional>

class QSocketNotifier;
class XcbConnection;

// Who reads our X clipboard: the requests for its content (not its list of types), seen on
// Qt's connection before Qt answers them and counted by the X client that asked, known by
// its resource base (every window a client makes carries it). The active window is followed
// on a connection of our own, from the root's PropertyNotify of _NET_ACTIVE_WINDOW and an
// answer taken when it has come, so asking how often the front client read costs no round
// trip. For the thread of a QGuiApplication on the xcb platform.
class X11SelectionRequests final : public QAbstractNativeEventFilter {
public:
    X11SelectionRequests();
    ~X11SelectionRequests() override;
    X11SelectionRequests(const X11SelectionRequests&) = delete;
    X11SelectionRequests& operator=(const X11SelectionRequests&) = delete;

    // False without an X server to watch (another platform, or none answered in time).
    bool isWatching() const { return m_watching; }
    // Forgets the requests so far: the clipboard holds something new.
    void restart();
    // The content requests since `restart()` by the client of the active window; none while
    // no window is active or the active one is still being read.
    std::optional<qint64> readsByActiveClient();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // Takes what our connection has received, never waiting for more.
    void takeArrived();
    void askActiveWindow();

    std::unique_ptr<XcbConnection> m_x;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_watching = false;
    quint32 m_clientMask = 0;
    quint32 m_clipboard = 0;
    quint32 m_targets = 0;
    quint32 m_timestamp = 0;
    quint32 m_activeWindow = 0;
    // The sequence of the read of _NET_ACTIVE_WINDOW on its way.
    std::optional<unsigned int> m_activeRead;
    std::optional<quint32> m_activeClient;
    QHash<quint32, qint64> m_reads;
};
