#include "platform/Pasteboard.h"
#include "platform/linux/x11/XcbConnection.h"

#include "support/MainThreadPing.h"
#include "support/WaitUntil.h"
#include "support/WaylandTestSession.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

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

// Our clipboard in the child, on the desktop whose environment it is given.
struct ClipboardChild {
    QProcess child;

    void start(const QProcessEnvironment& environment)
    {
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(ORVANE_CLIPBOARD_READS_CHILD), {});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_EQ(nextLine(30s), "ready");
    }
    // The child's answer to `command`; empty when none came by the deadline.
    std::string tell(const QByteArray& command)
    {
        child.write(command + '\n');
        return nextLine(30s);
    }
    std::string nextLine(std::chrono::milliseconds wait)
    {
        const auto giveUp = std::chrono::steady_clock::now() + wait;
        while (!child.canReadLine() && std::chrono::steady_clock::now() < giveUp && child.state() == QProcess::Running)
            child.waitForReadyRead(50);
        return child.canReadLine() ? child.readLine().trimmed().toStdString() : std::string();
    }
    ~ClipboardChild()
    {
        child.closeWriteChannel();
        if (!child.waitForFinished(5000))
            child.kill();
        child.waitForFinished(5000);
    }
};

// The display with our clipboard in the child and two other clients to read it.
struct ClipboardReads {
    X11TestSession session {[] {
        X11TestSession::Options options;
        options.sessionBus = false;
        return options;
    }()};
    ClipboardChild ours;
    std::unique_ptr<Reader> front;
    std::unique_ptr<Reader> other;

    void start()
    {
        QString error;
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        ours.start(session.environment());
        if (::testing::Test::HasFatalFailure())
            return;
        front = std::make_unique<Reader>(session.display().toUtf8());
        other = std::make_unique<Reader>(session.display().toUtf8());
        ASSERT_TRUE(front->x().isOpen() && other->x().isOpen());
    }
    std::string tell(const QByteArray& command) { return ours.tell(command); }
    bool readsBecome(const std::string& expected)
    {
        return waitUntil([&] { return tell("reads") == expected; }, 10s);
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

// How another program sees the clipboard: a paste target reading it, a copy made there.
struct ClipboardTools {
    const char* name;
    QStringList tools;
    // Arguments that read the clipboard's offered types, one a line.
    QStringList types;
    QStringList primaryTypes;
    // Arguments that read the clipboard as a type, appended last.
    QStringList read;
    QString textType;
    // The text type GTK applications and browsers ask for first, where the desktop names
    // text by MIME type; empty on X11, whose text targets Qt offers by itself.
    QString utf8TextType;
    // A copy of its own that stays until another program takes the clipboard: the command
    // and what it is given on its input.
    QStringList copy;
    bool copyReadsInput;
    // The desktop sends our own clipboard back when a window of ours gets the keyboard.
    bool handsOurClipboardBack;
};

const QList<ClipboardTools>& toolsOfEachDesktop()
{
    static const QList<ClipboardTools> tools {
        {"X11", {QStringLiteral("xclip")},
            {QStringLiteral("xclip"), QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                QStringLiteral("TARGETS")},
            {QStringLiteral("xclip"), QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-t"),
                QStringLiteral("TARGETS")},
            {QStringLiteral("xclip"), QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t")},
            QStringLiteral("UTF8_STRING"), QString(),
            {QStringLiteral("xclip"), QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
            true, false},
        {"Wayland", {QStringLiteral("wl-paste"), QStringLiteral("wl-copy")},
            {QStringLiteral("wl-paste"), QStringLiteral("--list-types")},
            {QStringLiteral("wl-paste"), QStringLiteral("--primary"), QStringLiteral("--list-types")},
            {QStringLiteral("wl-paste"), QStringLiteral("--no-newline"), QStringLiteral("--type")},
            QStringLiteral("text/plain"), QStringLiteral("text/plain;charset=utf-8"),
            {QStringLiteral("wl-copy"), QStringLiteral("--foreground")},
            false, true},
    };
    return tools;
}

// What a tool printed; empty when it failed or missed its deadline.
QByteArray output(QStringList command, const QProcessEnvironment& environment)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    const QString program = command.takeFirst();
    tool.start(program, command);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return {};
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0 ? tool.readAllStandardOutput() : QByteArray();
}

struct OtherPrograms {
    const ClipboardTools& tools;
    QProcessEnvironment environment;

    QByteArrayList types() const { return output(tools.types, environment).split('\n'); }
    QByteArrayList primaryTypes() const { return output(tools.primaryTypes, environment).split('\n'); }
    QByteArray read(const QString& type) const { return output(tools.read + QStringList {type}, environment); }
    QByteArray text() const { return read(tools.textType); }
};

std::unique_ptr<QProcess> copyElsewhere(const ClipboardTools& tools, const QProcessEnvironment& environment, const QByteArray& text)
{
    auto copier = std::make_unique<QProcess>();
    copier->setProcessEnvironment(environment);
    QStringList command = tools.copy;
    if (!tools.copyReadsInput)
        command.append(QString::fromUtf8(text));
    const QString program = command.takeFirst();
    copier->start(program, command);
    if (!copier->waitForStarted(10000))
        return nullptr;
    if (tools.copyReadsInput)
        copier->write(text);
    copier->closeWriteChannel();
    return copier;
}

void stop(QProcess* process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->kill();
    process->waitForFinished(5000);
}

const QByteArray hint = Pasteboard::passwordManagerHintType.toUtf8();

// The paste's transient text as a paste target reads it, the user's clipboard put back
// after it, and copies of ours: every change counts once, reads and the compositor handing
// our own clipboard back do not.
void checkTransientTextAndChanges(ClipboardChild& ours, const OtherPrograms& others)
{
    const auto count = [&] { return ours.tell("count"); };
    const std::string untouched = count();
    std::unique_ptr<QProcess> copier = copyElsewhere(others.tools, others.environment, "user words");
    ASSERT_NE(copier, nullptr);
    const auto stopCopier = qScopeGuard([&] { stop(copier.get()); });
    ASSERT_TRUE(waitUntil([&] { return others.text() == "user words"; }, 10s))
        << "the other program's copy is not on the clipboard: " << copier->readAllStandardError().toStdString();
    EXPECT_TRUE(waitUntil([&] { return count() != untouched; }, 10s)) << "another program's copy was not counted";
    const std::string snapshot = ours.tell("snapshot");
    ASSERT_TRUE(snapshot.starts_with("snapshot ")) << snapshot;
    EXPECT_NE(snapshot.find("text/plain"), std::string::npos) << snapshot;
    EXPECT_EQ(snapshot.find(hint.toStdString()), std::string::npos) << snapshot;

    const std::string userCopy = count();
    ASSERT_EQ(ours.tell("transient dictated words"), "written 1");
    const std::string transient = count();
    EXPECT_NE(transient, userCopy);
    const QByteArrayList offered = others.types();
    EXPECT_TRUE(offered.contains(hint)) << offered.join(' ').toStdString();
    EXPECT_TRUE(offered.contains(others.tools.textType.toUtf8())) << offered.join(' ').toStdString();
    EXPECT_EQ(others.read(Pasteboard::passwordManagerHintType), "secret");
    EXPECT_EQ(others.text(), "dictated words");
    if (!others.tools.utf8TextType.isEmpty()) {
        EXPECT_EQ(offered.count(others.tools.utf8TextType.toUtf8()), 1) << offered.join(' ').toStdString();
        EXPECT_EQ(others.read(others.tools.utf8TextType), "dictated words");
    }
    EXPECT_FALSE(others.primaryTypes().contains(hint)) << "the primary selection is never ours";
    EXPECT_EQ(count(), transient) << "reading our clipboard is no change";

    ASSERT_EQ(ours.tell("restore"), "restored 1");
    EXPECT_NE(count(), transient);
    EXPECT_TRUE(waitUntil([&] { return others.text() == "user words"; }, 10s)) << others.text().toStdString();
    EXPECT_FALSE(others.types().contains(hint)) << "the user's clipboard comes back as it was";

    // A copy the user makes in one of our windows, and one made through writeItem: changes
    // that a restore still waiting must see, with no hint.
    for (const QByteArray& copy : {QByteArrayLiteral("copy chat words"), QByteArrayLiteral("write button words")}) {
        SCOPED_TRACE(copy.toStdString());
        const std::string before = count();
        const std::string answer = ours.tell(copy);
        ASSERT_TRUE(answer == "copied" || answer == "written 1") << answer;
        EXPECT_NE(count(), before);
        EXPECT_EQ(others.text(), copy.mid(copy.indexOf(' ') + 1));
        EXPECT_FALSE(others.types().contains(hint));
    }
    const std::string copied = count();
    const std::string refocused = ours.tell("refocus");
    ASSERT_TRUE(refocused.starts_with("refocused 1")) << refocused;
    if (others.tools.handsOurClipboardBack) {
        EXPECT_NE(refocused, "refocused 1 changed 0") << "the compositor did not hand our clipboard back";
    }
    EXPECT_EQ(count(), copied) << "our own clipboard handed back is no change (" << refocused << ")";
}

} // namespace

TEST(QtClipboardPasteboardOnX11AndWayland, TransientTextCarriesThePasswordManagerHintAndEveryChangeCounts)
{
    for (const ClipboardTools& tools : toolsOfEachDesktop()) {
        SCOPED_TRACE(tools.name);
        for (const QString& tool : tools.tools)
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool.toStdString() << " is missing (scripts/install-deps)";
        const bool wayland = QByteArray(tools.name) == "Wayland";
        std::unique_ptr<X11TestSession> x11;
        std::unique_ptr<WaylandTestSession> kwin;
        QProcessEnvironment environment;
        QString error;
        if (wayland) {
            kwin = std::make_unique<WaylandTestSession>();
            ASSERT_TRUE(kwin->start(&error)) << error.toStdString();
            environment = kwin->environment();
        } else {
            x11 = std::make_unique<X11TestSession>(X11TestSession::Options {.sessionBus = false});
            ASSERT_TRUE(x11->start(&error)) << error.toStdString();
            environment = x11->environment();
        }
        ClipboardChild ours;
        ours.start(environment);
        if (::testing::Test::HasFatalFailure())
            return;
        checkTransientTextAndChanges(ours, {tools, environment});
        if (::testing::Test::HasFatalFailure())
            return;
    }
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
    child.start(QStringLiteral(ORVANE_CLIPBOARD_READS_CHILD), {});
    ASSERT_TRUE(child.waitForStarted(10000));
    const auto nextLine = [&] {
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (!child.canReadLine() && std::chrono::steady_clock::now() < giveUp && child.state() == QProcess::Running)
            child.waitForReadyRead(50);
        return child.canReadLine() ? child.readLine().trimmed().toStdString() : std::string();
    };
    const auto snapshot = [&] {
        child.write("timed snapshot\n");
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
