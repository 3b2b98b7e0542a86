// The clipboard of a GNOME session through the Clipboard portal, and the choice of that route.
#include "platform/wayland/WaylandDataControl.h"
#include "support/AwaitTask.h"
#include "support/PortalClipboardDesktop.h"
#include "support/WaitUntil.h"
#include "support/WaylandTestSession.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString utf8Text = QStringLiteral("text/plain;charset=utf-8");
const QString html = QStringLiteral("text/html");

// A picture larger than a pipe's buffer, so every side has to wait for the other.
QByteArray noisePng()
{
    QImage image(320, 320, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate());
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    image.save(&png, "PNG");
    return png.data();
}

PasteboardItem usersClipboard()
{
    PasteboardItem item;
    item.setData(utf8Text, QStringLiteral("earlier ✓").toUtf8());
    item.setData(html, QByteArrayLiteral("<b>earlier</b>"));
    item.setData(Pasteboard::pngType, noisePng());
    return item;
}

class PortalClipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isUp()) << "dbus-daemon is missing";
    }

    // The selection as a pasting application reads it once the desktop took our `offers`th offer.
    std::optional<PasteboardItem> readByAnApplication(int offers)
    {
        if (!waitUntil([&] { return desktop.clipboard->calls(QStringLiteral("SetSelection")) >= offers; }))
            return std::nullopt;
        desktop.onClipboard([](FakeClipboardPortal& c) { c.readSelection(); });
        std::optional<PasteboardItem> read;
        waitUntil([&] { return (read = desktop.clipboard->lastRead()).has_value(); }, 10s);
        return read;
    }

    PortalClipboardDesktop desktop;
};

// Our text as the portal offers it: beside text/plain the type GTK applications and browsers
// ask for first.
PasteboardItem offeredText(const QString& text)
{
    PasteboardItem item = Pasteboard::transientTextItem(text);
    item.setData(QStringLiteral("text/plain;charset=utf-8"), text.toUtf8());
    return item;
}

} // namespace

TEST_F(PortalClipboard, AnotherApplicationsClipboardIsReadWholeAndPutBackByteForByte)
{
    ASSERT_TRUE(desktop.startOurSide(true));
    ASSERT_TRUE(desktop.pasteboard->usesPortal());
    const PasteboardItem users = usersClipboard();
    ASSERT_GT(users.data(Pasteboard::pngType)->size(), 65536);
    const qint64 before = desktop.pasteboard->changeCount();
    desktop.onClipboard([&](FakeClipboardPortal& c) { c.userCopies(users); });
    ASSERT_TRUE(waitUntil([&] { return desktop.pasteboard->changeCount() != before; })) << "the copy was not told";

    const PasteboardSnapshot snapshot = awaitValue(desktop.pasteboard->snapshot());
    EXPECT_EQ(snapshot.missedFormats, 0);
    ASSERT_EQ(snapshot.items, QList<PasteboardItem> {users});

    // Our paste text is what applications now read, marked for clipboard managers.
    ASSERT_TRUE(desktop.pasteboard->writeItem(Pasteboard::transientTextItem(QStringLiteral("听写"))));
    const qint64 ours = desktop.pasteboard->changeCount();
    EXPECT_EQ(readByAnApplication(1), offeredText(QStringLiteral("听写")));
    EXPECT_EQ(desktop.pasteboard->readsByFront(), 3) << "each type handed out counts";
    EXPECT_EQ(desktop.pasteboard->changeCount(), ours) << "the desktop's news of our own offer is no change";
    EXPECT_FALSE(desktop.compositors->writes()) << "nothing went the compositor's way";

    ASSERT_TRUE(desktop.pasteboard->restore(snapshot));
    EXPECT_EQ(readByAnApplication(2), users);
    EXPECT_EQ(desktop.clipboard->writeDones(), QList<bool>(6, true));
    // Ours again: read back without asking anyone.
    EXPECT_EQ(awaitValue(desktop.pasteboard->snapshot()).items, QList<PasteboardItem> {users});
}

TEST_F(PortalClipboard, ATransferOfATypeWeNeverOfferedIsRefused)
{
    ASSERT_TRUE(desktop.startOurSide(true));
    ASSERT_TRUE(desktop.pasteboard->writeItem(Pasteboard::textItem(QStringLiteral("copy"))));
    ASSERT_TRUE(waitUntil([&] { return desktop.clipboard->sessionOwnsSelection(); }));
    desktop.onClipboard([](FakeClipboardPortal& c) { c.askForType(Pasteboard::pngType); });
    ASSERT_TRUE(waitUntil([&] { return desktop.clipboard->writeDones().size() == 1; }));
    EXPECT_EQ(desktop.clipboard->writeDones(), QList<bool> {false});
    EXPECT_EQ(desktop.pasteboard->readsByFront(), 0);
}

TEST_F(PortalClipboard, ACopyToldBeforeTheDesktopTookOurOfferIsCoveredByIt)
{
    ASSERT_TRUE(desktop.startOurSide(true));
    // The news of the copy is on its way to us when we offer our text.
    desktop.onClipboard([](FakeClipboardPortal& c) { c.userCopies(usersClipboard()); });
    ASSERT_TRUE(desktop.pasteboard->writeItem(Pasteboard::transientTextItem(QStringLiteral("听写"))));
    const qint64 ours = desktop.pasteboard->changeCount();
    ASSERT_TRUE(waitUntil([&] { return desktop.clipboard->sessionOwnsSelection(); }));
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(desktop.pasteboard->changeCount(), ours) << "our text was taken for replaced";
    EXPECT_EQ(awaitValue(desktop.pasteboard->snapshot()).items,
              QList<PasteboardItem> {offeredText(QStringLiteral("听写"))});
}

TEST_F(PortalClipboard, AnOwnerThatNeverEndsItsPipeCostsThatTypeAndNothingElse)
{
    const struct {
        const char* name;
        QString silent;
        bool textMissed;
    } cases[] = {
        {"a picture", Pasteboard::pngType, false},
        {"the text", utf8Text, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortalClipboardDesktop fresh;
        ASSERT_TRUE(fresh.isUp());
        PortalClipboardPasteboard::Options options;
        options.readDeadline = 300ms;
        ASSERT_TRUE(fresh.startOurSide(true, options));
        fresh.onClipboard([&](FakeClipboardPortal& p) {
            p.setSilentType(c.silent);
            p.userCopies(usersClipboard());
        });
        const qint64 before = fresh.pasteboard->changeCount();
        ASSERT_TRUE(waitUntil([&] { return fresh.pasteboard->changeCount() != before; }));
        const PasteboardSnapshot snapshot = awaitValue(fresh.pasteboard->snapshot());
        EXPECT_EQ(snapshot.missedFormats, 1);
        EXPECT_EQ(snapshot.textMissed, c.textMissed);
        ASSERT_EQ(snapshot.items.size(), 1);
        QStringList expected = usersClipboard().types();
        expected.removeAll(c.silent);
        EXPECT_EQ(snapshot.items.first().types(), expected);
    }
}

namespace {

// A compositor's socket that lists these globals to a client asking for the registry, or
// never answers; one client, within a few seconds.
class FakeCompositorSocket {
public:
    FakeCompositorSocket(const QString& path, std::optional<QStringList> globals)
    {
        const QByteArray name = path.toLocal8Bit();
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 1) != 0)
            return;
        m_thread = std::thread([this, globals] { serve(globals); });
    }
    ~FakeCompositorSocket()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }

private:
    static void put(QByteArray& out, quint32 word) { out.append(reinterpret_cast<const char*>(&word), 4); }

    void serve(const std::optional<QStringList>& globals)
    {
        pollfd wait {m_listener, POLLIN, 0};
        if (::poll(&wait, 1, 5000) <= 0)
            return;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        QByteArray asked;
        char chunk[64];
        pollfd readable {client, POLLIN, 0};
        while (asked.size() < 24 && ::poll(&readable, 1, 5000) > 0) {
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            asked.append(chunk, got);
        }
        if (globals && asked.size() >= 24) {
            quint32 registry = 0;
            quint32 callback = 0;
            std::memcpy(&registry, asked.constData() + 8, 4);
            std::memcpy(&callback, asked.constData() + 20, 4);
            QByteArray out;
            quint32 name = 1;
            for (const QString& global : *globals) {
                QByteArray interface = global.toLatin1();
                interface.append('\0');
                while (interface.size() % 4)
                    interface.append('\0');
                put(out, registry);
                put(out, quint32(8 + 4 + 4 + interface.size() + 4) << 16);
                put(out, name++);
                put(out, quint32(global.size() + 1));
                out.append(interface);
                put(out, 1);
            }
            put(out, callback);
            put(out, 12u << 16);
            put(out, 0);
            ::send(client, out.constData(), std::size_t(out.size()), MSG_NOSIGNAL);
        }
        // Held open until the client leaves.
        while (::poll(&readable, 1, 3000) > 0 && ::recv(client, chunk, sizeof chunk, 0) > 0) {
        }
        ::close(client);
    }

    int m_listener = -1;
    std::thread m_thread;
};

} // namespace

TEST(PortalClipboardRoute, ThePortalCarriesTheClipboardOnlyWhereTheCompositorLacksDataControlAndTheDesktopEnabledIt)
{
    const QStringList mutter {QStringLiteral("wl_compositor"), QStringLiteral("wl_seat"), QStringLiteral("wl_data_device_manager")};
    const struct {
        const char* name;
        std::optional<QStringList> globals;
        std::optional<bool> dataControl;
        bool portalOffersClipboard;
        bool desktopEnablesIt;
        bool asked;
        bool portal;
    } cases[] = {
        {"GNOME", mutter, false, true, true, true, true},
        {"GNOME with remote interaction left off", mutter, false, true, false, true, false},
        {"a portal without the Clipboard", mutter, false, false, true, true, false},
        {"KWin", mutter + QStringList {QStringLiteral("zwlr_data_control_manager_v1")}, true, true, true, false, false},
        {"a compositor with the standard data-control", mutter + QStringList {QStringLiteral("ext_data_control_manager_v1")},
         true, true, true, false, false},
        {"a compositor that never answers", std::nullopt, std::nullopt, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortalClipboardDesktop desktop;
        ASSERT_TRUE(desktop.isUp());
        const QString socket = desktop.root.filePath(QStringLiteral("wayland-test"));
        std::optional<bool> offered;
        {
            FakeCompositorSocket compositor(socket, c.globals);
            offered = WaylandDataControl::isOffered(300ms, socket);
        }
        EXPECT_EQ(offered, c.dataControl);
        desktop.onClipboard([&](FakeClipboardPortal& p) {
            p.setOffered(c.portalOffersClipboard);
            p.setEnablesClipboard(c.desktopEnablesIt);
        });
        ASSERT_TRUE(desktop.startOurSide(WaylandDataControl::wantsClipboardPortal(offered)));
        EXPECT_EQ(desktop.clipboard->calls(QStringLiteral("RequestClipboard")) == 1, c.asked && c.portalOffersClipboard);
        EXPECT_EQ(desktop.pasteboard->usesPortal(), c.portal);
        desktop.pasteboard->writeItem(Pasteboard::textItem(QStringLiteral("copy")));
        EXPECT_EQ(desktop.compositors->writes(), c.portal ? 0 : 1) << "the compositor's way otherwise";
    }
}

TEST(PortalClipboardRoute, HeadlessKWinOffersDataControlSoTheClipboardStaysTheCompositors)
{
    WaylandTestSession session;
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QProcessEnvironment environment = session.environment();
    const QString socket = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/')
                           + environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    const std::optional<bool> offered = WaylandDataControl::isOffered(5s, socket);
    ASSERT_TRUE(offered.has_value()) << "KWin did not list its globals";
    EXPECT_TRUE(*offered);
    EXPECT_FALSE(WaylandDataControl::wantsClipboardPortal(offered));
    EXPECT_EQ(WaylandDataControl::isOffered(300ms, socket + QStringLiteral("-missing")), std::nullopt);
}
