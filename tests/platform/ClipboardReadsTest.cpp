#include "platform/linux/x11/XcbConnection.h"

#include "support/MainThreadPing.h"
#include "support/WaitUntil.h"
#include "support/WaylandTestSession.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QScopeGuard>

#include <poll.h>
#include <signal.h>

#include <string>

using namespace std::chrono_literals;

namespace {

// Another X client: one window, which it makes the active one as a window manager would,
// and from which it asks for the clipboard.
class Reader {
public:
    explicit Reader(const QByteArray& display)
        : m_x(display)
    {
        if (!m_x.isOpen())
            return;
        m_window = xcb_generate_id(m_x.get());
        xcb_create_window(m_x.get(), XCB_COPY_FROM_PARENT, m_window, m_x.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
            XCB_COPY_FROM_PARENT, 0, nullptr);
        m_x.sync();
    }

    XcbConnection& x() { return m_x; }

    // Asks for the clipboard as `target`; true once the owner has answered with it.
    bool ask(const QByteArray& target)
    {
        xcb_convert_selection(m_x.get(), m_window, m_x.atom("CLIPBOARD"), m_x.atom(target), m_x.atom("ORVANE_TEST_READ"),
            XCB_CURRENT_TIME);
        xcb_flush(m_x.get());
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < giveUp && m_x.isOpen()) {
            pollfd p {m_x.fileDescriptor(), POLLIN, 0};
            ::poll(&p, 1, 20);
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_x.get())) {
                const auto notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event);
                const bool answered = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY && notify.requestor == m_window;
                std::free(event);
                if (answered)
                    return notify.property != XCB_NONE;
            }
        }
        return false;
    }

    void activate() { setActiveWindow(m_window); }
    void setActiveWindow(xcb_window_t window)
    {
        xcb_change_property(m_x.get(), XCB_PROP_MODE_REPLACE, m_x.root(), m_x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1,
            &window);
        m_x.sync();
    }

private:
    XcbConnection m_x;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

// The display with our clipboard in the child and two other clients to read it.
struct ClipboardReads {
    X11TestSession session {[] {
        X11TestSession::Options options;
        options.sessionBus = false;
        return options;
    }()};
    QProcess child;
    std::unique_ptr<Reader> front;
    std::unique_ptr<Reader> other;

    void start()
    {
        QString error;
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        child.setProcessEnvironment(session.environment());
        child.start(QStringLiteral(ORVANE_CLIPBOARD_READS_CHILD), {});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_EQ(nextLine(), "ready");
        front = std::make_unique<Reader>(session.display().toUtf8());
        other = std::make_unique<Reader>(session.display().toUtf8());
        ASSERT_TRUE(front->x().isOpen() && other->x().isOpen());
    }
    // The child's answer to `command`; empty when none came by the deadline.
    std::string tell(const QByteArray& command)
    {
        child.write(command + '\n');
        return nextLine();
    }
    std::string nextLine()
    {
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (!child.canReadLine() && std::chrono::steady_clock::now() < giveUp && child.state() == QProcess::Running)
            child.waitForReadyRead(50);
        return child.canReadLine() ? child.readLine().trimmed().toStdString() : std::string();
    }
    bool readsBecome(const std::string& expected)
    {
        return waitUntil([&] { return tell("reads") == expected; }, 10s);
    }
    ~ClipboardReads()
    {
        child.closeWriteChannel();
        if (!child.waitForFinished(5000))
            child.kill();
        child.waitForFinished(5000);
    }
};

} // namespace

// The front client's reads of what we wrote: content requests only, its own only, counted
// anew from each write, and none told while no window is active.
TEST(QtClipboardPasteboardOnX11, ReadsByFrontCountsTheActiveClientsRequestsForContent)
{
    ClipboardReads desktop;
    desktop.start();
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_EQ(desktop.tell("reads"), "reads none");
    ASSERT_EQ(desktop.tell("write earlier text"), "written 1");
    desktop.front->activate();
    EXPECT_TRUE(desktop.readsBecome("reads 0"));

    ASSERT_TRUE(desktop.front->ask("TARGETS"));
    EXPECT_EQ(desktop.tell("reads"), "reads 0") << "a list of types is no read";
    ASSERT_TRUE(desktop.front->ask("UTF8_STRING"));
    ASSERT_TRUE(desktop.front->ask("UTF8_STRING"));
    ASSERT_TRUE(desktop.other->ask("UTF8_STRING"));
    EXPECT_EQ(desktop.tell("reads"), "reads 2");

    desktop.other->activate();
    EXPECT_TRUE(desktop.readsBecome("reads 1")) << "the reads follow the active window";
    ASSERT_EQ(desktop.tell("write later text"), "written 1");
    EXPECT_EQ(desktop.tell("reads"), "reads 0");
    ASSERT_TRUE(desktop.other->ask("UTF8_STRING"));
    EXPECT_EQ(desktop.tell("reads"), "reads 1");

    desktop.other->setActiveWindow(XCB_WINDOW_NONE);
    EXPECT_TRUE(desktop.readsBecome("reads none"));
}

// Asking costs no round trip: the count comes while another client holds the server (as a
// stalled one would make every request wait).
TEST(QtClipboardPasteboardOnX11, ReadsByFrontAnswersWhileTheServerIsHeld)
{
    ClipboardReads desktop;
    desktop.start();
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_EQ(desktop.tell("write some text"), "written 1");
    desktop.front->activate();
    ASSERT_TRUE(desktop.readsBecome("reads 0"));
    ASSERT_TRUE(desktop.front->ask("UTF8_STRING"));

    XcbConnection& holder = desktop.other->x();
    xcb_grab_server(holder.get());
    ASSERT_TRUE(holder.sync());
    const std::string held = desktop.tell("reads");
    xcb_ungrab_server(holder.get());
    holder.sync();
    EXPECT_EQ(held, "reads 1");
    EXPECT_EQ(desktop.tell("reads"), "reads 1");
}

namespace {

// The child's "snapshot" line as numbers: the text it holds, the formats it missed and the
// longest gap of its main thread.
struct SnapshotLine {
    QByteArray text;
    int missed = -1;
    qint64 gapMs = -1;
};

std::optional<SnapshotLine> parseSnapshot(const std::string& line)
{
    const QList<QByteArray> fields = QByteArray::fromStdString(line).split(' ');
    if (fields.size() != 4 || fields[0] != "snapshot")
        return std::nullopt;
    SnapshotLine parsed;
    for (const QByteArray& field : fields.mid(1)) {
        const qsizetype equals = field.indexOf('=');
        const QByteArray name = field.left(equals);
        const QByteArray value = field.mid(equals + 1);
        if (name == "text")
            parsed.text = QByteArray::fromHex(value);
        else if (name == "missed")
            parsed.missed = value.toInt();
        else if (name == "gap")
            parsed.gapMs = value.toLongLong();
    }
    return parsed;
}

} // namespace

// On a Wayland desktop another client's clipboard is read off the main thread, within one
// deadline: its text comes through, and a client that holds the clipboard but never hands it
// over (stopped) costs the snapshot its formats, never the main thread (Qt's own read, with
// the keyboard ours as during a paste on KWin, waits up to a second per format there).
TEST(QtClipboardPasteboardOnWayland, AnotherClientsClipboardIsReadWithoutHoldingTheMainThread)
{
    WaylandTestSession session;
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    QProcess owner;
    owner.setProcessEnvironment(session.environment());
    owner.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("copied text")});
    ASSERT_TRUE(owner.waitForStarted(10000)) << "wl-copy is missing (scripts/install-deps)";
    QProcess child;
    child.setProcessEnvironment(session.environment());
    child.start(QStringLiteral(ORVANE_CLIPBOARD_READS_CHILD), {QStringLiteral("--focused-window")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const auto nextLine = [&] {
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (!child.canReadLine() && std::chrono::steady_clock::now() < giveUp && child.state() == QProcess::Running)
            child.waitForReadyRead(50);
        return child.canReadLine() ? child.readLine().trimmed().toStdString() : std::string();
    };
    const auto snapshot = [&] {
        child.write("snapshot\n");
        return parseSnapshot(nextLine());
    };
    const auto cleanUp = qScopeGuard([&] {
        ::kill(pid_t(owner.processId()), SIGCONT);
        owner.kill();
        owner.waitForFinished(5000);
        child.closeWriteChannel();
        if (!child.waitForFinished(5000))
            child.kill();
        child.waitForFinished(5000);
    });
    ASSERT_EQ(nextLine(), "ready");

    // wl-copy offers its text a moment after it starts.
    std::optional<SnapshotLine> held;
    ASSERT_TRUE(waitUntil([&] { return (held = snapshot()) && held->text == "copied text"; }, 10s))
        << "the other client's text never came through";
    EXPECT_EQ(held->missed, 0);
    EXPECT_LT(held->gapMs, longestUnblockedGapMs);

    // A new owner (Qt keeps what it read of an offer), stopped once its text is offered.
    QProcess silentOwner;
    silentOwner.setProcessEnvironment(session.environment());
    silentOwner.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("held text")});
    ASSERT_TRUE(silentOwner.waitForStarted(10000));
    const auto stopSilentOwner = qScopeGuard([&] {
        ::kill(pid_t(silentOwner.processId()), SIGCONT);
        silentOwner.kill();
        silentOwner.waitForFinished(5000);
    });
    ASSERT_TRUE(waitUntil([&] {
        QProcess paste;
        paste.setProcessEnvironment(session.environment());
        paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
        const bool done = paste.waitForFinished(5000);
        if (!done)
            paste.kill();
        paste.waitForFinished(1000);
        return done && paste.readAllStandardOutput() == "held text";
    }, 10s)) << "the new owner's text is not offered";
    ASSERT_EQ(::kill(pid_t(silentOwner.processId()), SIGSTOP), 0);
    const std::optional<SnapshotLine> stalled = snapshot();
    ASSERT_TRUE(stalled.has_value());
    EXPECT_TRUE(stalled->text.isEmpty());
    EXPECT_GE(stalled->missed, 1);
    EXPECT_LT(stalled->gapMs, longestUnblockedGapMs);
}
