#include "platform/linux/X11SelectionReader.h"
#include "platform/linux/XcbConnection.h"

#include "support/FocusedFieldChild.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <future>

#include <poll.h>

using namespace std::chrono_literals;

namespace {

// A clipboard owner on a connection of its own offering a short text and one item that it
// hands over in INCR pieces of `pieceSize` bytes; after `piecesBeforeSilence` pieces
// (negative: never) it stops answering the transfer, as a hung owner would.
class IncrOwner {
public:
    IncrOwner(const QByteArray& display, QByteArray item, int pieceSize, int piecesBeforeSilence)
        : m_x(display)
        , m_item(std::move(item))
        , m_pieceSize(pieceSize)
        , m_piecesBeforeSilence(piecesBeforeSilence)
    {
    }

    bool own()
    {
        if (!m_x.isOpen())
            return false;
        m_clipboard = intern("CLIPBOARD");
        m_targets = intern("TARGETS");
        m_text = intern("UTF8_STRING");
        m_itemType = intern("application/x-orvane-large");
        m_incr = intern("INCR");
        m_window = xcb_generate_id(m_x.get());
        xcb_create_window(m_x.get(), XCB_COPY_FROM_PARENT, m_window, m_x.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
            XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(m_x.get(), m_window, m_clipboard, XCB_CURRENT_TIME);
        auto owner = m_x.reply<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(m_x.get(), m_clipboard).sequence);
        return owner && owner->owner == m_window;
    }

    // Answers what has arrived, waiting up to 20 ms for it.
    void serve()
    {
        xcb_flush(m_x.get());
        pollfd p {m_x.fileDescriptor(), POLLIN, 0};
        ::poll(&p, 1, 20);
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_x.get())) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_SELECTION_REQUEST)
                answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            else if (type == XCB_PROPERTY_NOTIFY)
                nextPiece(*reinterpret_cast<xcb_property_notify_event_t*>(event));
            std::free(event);
        }
        xcb_flush(m_x.get());
    }

    int piecesSent() const { return m_pieces; }

private:
    xcb_atom_t intern(const QByteArray& name)
    {
        auto answer = m_x.reply<xcb_intern_atom_reply_t>(
            xcb_intern_atom(m_x.get(), 0, uint16_t(name.size()), name.constData()).sequence);
        return answer ? answer->atom : XCB_NONE;
    }

    void answer(const xcb_selection_request_event_t& request)
    {
        xcb_atom_t property = request.property;
        if (request.target == m_targets) {
            const xcb_atom_t offered[] = {m_targets, m_text, m_itemType};
            xcb_change_property(m_x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 3, offered);
        } else if (request.target == m_text) {
            xcb_change_property(m_x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, m_text, 8, 5, "short");
        } else if (request.target == m_itemType) {
            // The requestor deleting the property asks for each next piece.
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_x.get(), request.requestor, XCB_CW_EVENT_MASK, &mask);
            const uint32_t size = uint32_t(m_item.size());
            xcb_change_property(m_x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, m_incr, 32, 1, &size);
            m_requestor = request.requestor;
            m_property = property;
            m_sent = 0;
            m_finished = false;
        } else {
            property = XCB_NONE;
        }
        xcb_selection_notify_event_t notify {};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        xcb_send_event(m_x.get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    }

    void nextPiece(const xcb_property_notify_event_t& event)
    {
        if (event.window != m_requestor || event.atom != m_property || event.state != XCB_PROPERTY_DELETE || m_finished)
            return;
        if (m_piecesBeforeSilence >= 0 && m_pieces >= m_piecesBeforeSilence)
            return;
        const qsizetype length = std::min<qsizetype>(m_pieceSize, m_item.size() - m_sent);
        xcb_change_property(m_x.get(), XCB_PROP_MODE_REPLACE, m_requestor, m_property, m_itemType, 8, uint32_t(length),
            m_item.constData() + m_sent);
        m_sent += length;
        // The empty piece ends the transfer.
        m_finished = length == 0;
        if (!m_finished)
            ++m_pieces;
    }

    XcbConnection m_x;
    QByteArray m_item;
    int m_pieceSize;
    int m_piecesBeforeSilence;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = XCB_NONE, m_targets = XCB_NONE, m_text = XCB_NONE, m_itemType = XCB_NONE, m_incr = XCB_NONE;
    xcb_window_t m_requestor = 0;
    xcb_atom_t m_property = XCB_NONE;
    qsizetype m_sent = 0;
    int m_pieces = 0;
    bool m_finished = true;
};

} // namespace

// Items too large for one property come in pieces; a transfer that stalls costs the reader
// its deadline and that one format, never the formats it already holds.
TEST(X11SelectionReader, ReadsAnItemInPiecesOrCountsItMissed)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();
    const QByteArray item = FocusedFieldChild::largeItemBytes(200'003);

    struct Case {
        const char* name;
        int piecesBeforeSilence;
        std::chrono::milliseconds deadline;
        bool itemRead;
    };
    const Case cases[] = {
        {"every piece, the last one short", -1, 5000ms, true},
        {"the owner falls silent after two pieces", 2, 500ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IncrOwner owner(display, item, 65536, c.piecesBeforeSilence);
        ASSERT_TRUE(owner.own());
        auto reading = std::async(std::launch::async, [&] {
            return X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), c.deadline, display);
        });
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (reading.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < giveUp)
            owner.serve();
        ASSERT_EQ(reading.wait_for(5s), std::future_status::ready) << "the reader outlived its deadline";
        const PasteboardSnapshot snapshot = reading.get();

        ASSERT_EQ(snapshot.items.size(), 1);
        EXPECT_EQ(snapshot.items.first().data(QStringLiteral("text/plain")), QByteArrayLiteral("short"));
        const std::optional<QByteArray> read = snapshot.items.first().data(QString::fromLatin1(FocusedFieldChild::largeItemType));
        if (c.itemRead) {
            EXPECT_EQ(snapshot.missedFormats, 0);
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->size(), item.size());
            EXPECT_TRUE(*read == item) << "the pieces were not put together in order";
            EXPECT_EQ(owner.piecesSent(), 4);
        } else {
            EXPECT_EQ(snapshot.missedFormats, 1);
            EXPECT_FALSE(read.has_value()) << "a partial item was taken for the whole";
        }
    }
}

// A Qt program's clipboard item larger than the server's largest request (which no owner
// can put in one property) is read whole.
TEST(X11SelectionReader, ReadsAnItemLargerThanTheLargestRequestFromAQtOwner)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();
    XcbConnection x(display);
    ASSERT_TRUE(x.isOpen());
    const qsizetype largestRequest = qsizetype(xcb_get_maximum_request_length(x.get())) * 4;
    const qsizetype size = largestRequest + 1'000'003;

    QProcess owner;
    owner.setProcessEnvironment(session.environment());
    owner.start(QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD), {QStringLiteral("--large-item"), QString::number(size)});
    ASSERT_TRUE(owner.waitForStarted(10000));
    QByteArray output;
    ASSERT_TRUE(waitUntil([&] {
        output += owner.readAllStandardOutput();
        return output.contains('\n');
    }, 30s));
    ASSERT_TRUE(output.startsWith("ready 1")) << output.constData();

    const PasteboardSnapshot snapshot = X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), 20s, display);
    EXPECT_EQ(snapshot.missedFormats, 0);
    ASSERT_EQ(snapshot.items.size(), 1);
    EXPECT_EQ(snapshot.items.first().data(QStringLiteral("text/plain")), QByteArrayLiteral("earlier"));
    const std::optional<QByteArray> read = snapshot.items.first().data(QString::fromLatin1(FocusedFieldChild::largeItemType));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), size);
    EXPECT_TRUE(*read == FocusedFieldChild::largeItemBytes(size)) << "the item differs";
    owner.kill();
    owner.waitForFinished(5000);
}
