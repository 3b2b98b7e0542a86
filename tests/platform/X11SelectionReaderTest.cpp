#include "platform/linux/x11/X11SelectionReader.h"
#include "platform/linux/x11/XcbConnection.h"

#include "support/FocusedFieldChild.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <thread>

#include <QProcess>
#include <QScopeGuard>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <future>
#include <vector>

#include <poll.h>

using namespace std::chrono_literals;

namespace {

// One format a scripted owner offers: in one property, or in INCR pieces of `pieceSize` bytes.
// One not `listed` is left out of the owner's targets but still given when asked for.
struct Offer {
    QByteArray target;
    QByteArray data;
    int pieceSize = 0;
    bool listed = true;
    // Announced beyond the data: the pieces end early.
    qsizetype announcedBeyond = 0;
};

// A clipboard owner on a connection of its own. After `piecesBeforeSilence` pieces
// (negative: never) it stops answering transfers in pieces, as a hung owner would; each
// piece comes `pieceDelay` after it was asked for, as from a busy owner. While
// `holdRequests` is set, requests for formats wait in `held` until the test answers them.
class ScriptedOwner {
public:
    ScriptedOwner(const QByteArray& display, QList<Offer> offers, int piecesBeforeSilence = -1,
        std::chrono::milliseconds pieceDelay = std::chrono::milliseconds(0))
        : m_x(display)
        , m_offers(std::move(offers))
        , m_piecesBeforeSilence(piecesBeforeSilence)
        , m_pieceDelay(pieceDelay)
    {
    }

    bool own()
    {
        if (!m_x.isOpen())
            return false;
        m_clipboard = intern("CLIPBOARD");
        m_targets = intern("TARGETS");
        m_incr = intern("INCR");
        setOffers(m_offers);
        m_window = xcb_generate_id(m_x.get());
        xcb_create_window(m_x.get(), XCB_COPY_FROM_PARENT, m_window, m_x.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
            XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(m_x.get(), m_window, m_clipboard, XCB_CURRENT_TIME);
        auto owner = m_x.reply<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(m_x.get(), m_clipboard).sequence);
        return owner && owner->owner == m_window;
    }

    // What later answers hand over; the targets stay as first offered.
    void setOffers(QList<Offer> offers)
    {
        m_offers = std::move(offers);
        m_offerAtoms.clear();
        for (const Offer& offer : m_offers)
            m_offerAtoms.append(intern(offer.target));
    }

    // Answers what has arrived, waiting up to 20 ms for it.
    void serve()
    {
        xcb_flush(m_x.get());
        pollfd p {m_x.fileDescriptor(), POLLIN, 0};
        ::poll(&p, 1, 20);
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_x.get())) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_SELECTION_REQUEST) {
                const auto& request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
                if (holdRequests && request.target != m_targets)
                    held.append(request);
                else
                    answer(request);
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto& notify = *reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (notify.state == XCB_PROPERTY_DELETE)
                    m_deleted.insert({notify.window, notify.atom});
                nextPiece(notify);
            }
            std::free(event);
        }
        xcb_flush(m_x.get());
    }

    void answer(const xcb_selection_request_event_t& request)
    {
        xcb_atom_t property = request.property;
        const qsizetype offer = m_offerAtoms.indexOf(request.target);
        m_asked.insert(request.target);
        if (request.target == m_targets) {
            QList<xcb_atom_t> offered {m_targets};
            for (qsizetype i = 0; i < m_offers.size(); ++i)
                if (m_offers.at(i).listed)
                    offered.append(m_offerAtoms.at(i));
            xcb_change_property(m_x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                uint32_t(offered.size()), offered.constData());
        } else if (offer < 0) {
            property = XCB_NONE;
        } else if (m_offers.at(offer).pieceSize == 0) {
            const QByteArray& data = m_offers.at(offer).data;
            xcb_change_property(m_x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                uint32_t(data.size()), data.constData());
        } else {
            // The requestor deleting the property asks for each next piece.
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_x.get(), request.requestor, XCB_CW_EVENT_MASK, &mask);
            const uint32_t size = uint32_t(m_offers.at(offer).data.size() + m_offers.at(offer).announcedBeyond);
            xcb_change_property(m_x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, m_incr, 32, 1, &size);
            m_transfers.append({request.requestor, property, offer});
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

    int piecesSent() const { return m_pieces; }
    // Transfers in pieces that got to their closing empty piece.
    int transfersFinished() const
    {
        return int(std::count_if(m_transfers.begin(), m_transfers.end(), [](const Transfer& t) { return t.finished; }));
    }
    bool wasAsked(const QByteArray& target) { return m_asked.contains(intern(target)); }

    // Answers `request` and waits until the requestor has taken the answer; at once when
    // the requestor's window is gone, as the answer then went nowhere.
    void answerAndWaitUntilTaken(const xcb_selection_request_event_t& request)
    {
        if (!m_x.reply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(m_x.get(), request.requestor).sequence)) {
            answer(request);
            return;
        }
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_x.get(), request.requestor, XCB_CW_EVENT_MASK, &mask);
        answer(request);
        const auto giveUp = std::chrono::steady_clock::now() + 5s;
        while (!m_deleted.contains({request.requestor, request.property}) && std::chrono::steady_clock::now() < giveUp)
            serve();
    }

    bool holdRequests = false;
    QList<xcb_selection_request_event_t> held;

private:
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        qsizetype offer;
        qsizetype sent = 0;
        bool finished = false;
    };

    xcb_atom_t intern(const QByteArray& name)
    {
        auto answer = m_x.reply<xcb_intern_atom_reply_t>(
            xcb_intern_atom(m_x.get(), 0, uint16_t(name.size()), name.constData()).sequence);
        return answer ? answer->atom : XCB_NONE;
    }

    void nextPiece(const xcb_property_notify_event_t& event)
    {
        if (event.state != XCB_PROPERTY_DELETE)
            return;
        for (Transfer& transfer : m_transfers) {
            if (transfer.requestor != event.window || transfer.property != event.atom || transfer.finished)
                continue;
            if (m_piecesBeforeSilence >= 0 && m_pieces >= m_piecesBeforeSilence)
                return;
            std::this_thread::sleep_for(m_pieceDelay);
            const Offer& offer = m_offers.at(transfer.offer);
            const qsizetype length = std::min<qsizetype>(offer.pieceSize, offer.data.size() - transfer.sent);
            xcb_change_property(m_x.get(), XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property,
                m_offerAtoms.at(transfer.offer), 8, uint32_t(length), offer.data.constData() + transfer.sent);
            transfer.sent += length;
            // The empty piece ends the transfer.
            transfer.finished = length == 0;
            if (!transfer.finished)
                ++m_pieces;
            return;
        }
    }

    XcbConnection m_x;
    QList<Offer> m_offers;
    QList<xcb_atom_t> m_offerAtoms;
    int m_piecesBeforeSilence;
    std::chrono::milliseconds m_pieceDelay;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = XCB_NONE, m_targets = XCB_NONE, m_incr = XCB_NONE;
    QList<Transfer> m_transfers;
    QSet<std::pair<xcb_window_t, xcb_atom_t>> m_deleted;
    QSet<xcb_atom_t> m_asked;
    int m_pieces = 0;
};

// Readers on threads of their own while the owner is served on this one, `afterServe`
// called after each round of serving.
QList<PasteboardSnapshot> readWhileServing(ScriptedOwner& owner, const QByteArray& display, std::chrono::milliseconds deadline,
    int readers, const std::function<void()>& afterServe = {})
{
    std::vector<std::future<PasteboardSnapshot>> reading;
    for (int i = 0; i < readers; ++i)
        reading.push_back(std::async(std::launch::async,
            [&] { return X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), deadline, display); }));
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    const auto allRead = [&] {
        return std::all_of(reading.begin(), reading.end(), [](auto& r) { return r.wait_for(0ms) == std::future_status::ready; });
    };
    while (!allRead() && std::chrono::steady_clock::now() < giveUp) {
        owner.serve();
        if (afterServe)
            afterServe();
    }
    QList<PasteboardSnapshot> snapshots;
    for (auto& r : reading) {
        EXPECT_EQ(r.wait_for(5s), std::future_status::ready) << "a reader outlived its deadline";
        snapshots.append(r.get());
    }
    return snapshots;
}

PasteboardSnapshot readWhileServing(ScriptedOwner& owner, const QByteArray& display, std::chrono::milliseconds deadline,
    const std::function<void()>& afterServe = {})
{
    return readWhileServing(owner, display, deadline, 1, afterServe).first();
}
} // namespace

// Items too large for one property come in pieces; a transfer that stalls costs the reader
// its deadline and that one format, never the formats it already holds. An owner whose
// pieces each come within the deadline is read whole, however long they take in all.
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
        qsizetype announcedBeyond;
        std::chrono::milliseconds deadline;
        bool itemRead;
        std::chrono::milliseconds pieceDelay = 0ms;
    };
    const Case cases[] = {
        {"every piece, the last one short", -1, 0, 5000ms, true},
        {"the owner falls silent after two pieces", 2, 0, 500ms, false},
        {"the pieces end before the announced size", -1, 1, 5000ms, false},
        {"slow pieces, each within the deadline, longer than it in all", -1, 0, 500ms, true, 200ms},
        {"slow pieces, then silence", 2, 0, 500ms, false, 200ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedOwner owner(display,
            {{"UTF8_STRING", "short"}, {FocusedFieldChild::largeItemType, item, 65536, true, c.announcedBeyond}},
            c.piecesBeforeSilence, c.pieceDelay);
        ASSERT_TRUE(owner.own());
        const PasteboardSnapshot snapshot = readWhileServing(owner, display, c.deadline);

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

// Every format is asked at once: an owner answering them last first, two of them in pieces
// that interleave, still gives each one whole; so do reads running side by side.
TEST(X11SelectionReader, ReadsEveryFormatWholeWhateverOrderTheAnswersComeIn)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();
    const QByteArray large = FocusedFieldChild::largeItemBytes(150'001);
    QByteArray other = FocusedFieldChild::largeItemBytes(90'007);
    std::reverse(other.begin(), other.end());
    const QList<Offer> offers {{"UTF8_STRING", "text"}, {"image/png", QByteArray("\x89PNG\0\r\n", 7)},
        {FocusedFieldChild::largeItemType, large, 32768}, {"application/x-orvane-other", other, 10000}};
    const auto expectWhole = [&](const PasteboardSnapshot& snapshot) {
        EXPECT_EQ(snapshot.missedFormats, 0);
        ASSERT_EQ(snapshot.items.size(), 1);
        const PasteboardItem& item = snapshot.items.first();
        EXPECT_EQ(item.types().size(), 4);
        EXPECT_EQ(item.data(QStringLiteral("text/plain")), QByteArrayLiteral("text"));
        EXPECT_EQ(item.data(QStringLiteral("image/png")), offers.at(1).data);
        EXPECT_TRUE(item.data(QString::fromLatin1(FocusedFieldChild::largeItemType)) == large) << "the large item differs";
        EXPECT_TRUE(item.data(QStringLiteral("application/x-orvane-other")) == other) << "the other item differs";
    };

    {
        SCOPED_TRACE("answered last first");
        ScriptedOwner owner(display, offers);
        ASSERT_TRUE(owner.own());
        owner.holdRequests = true;
        const PasteboardSnapshot snapshot = readWhileServing(owner, display, 5s, [&] {
            if (!owner.holdRequests || owner.held.size() < offers.size())
                return;
            owner.holdRequests = false;
            for (qsizetype i = owner.held.size() - 1; i >= 0; --i)
                owner.answer(owner.held.at(i));
        });
        EXPECT_EQ(owner.held.size(), offers.size()) << "the formats were not asked for at once";
        expectWhole(snapshot);
    }
    {
        SCOPED_TRACE("four reads side by side");
        ScriptedOwner owner(display, offers);
        ASSERT_TRUE(owner.own());
        for (const PasteboardSnapshot& snapshot : readWhileServing(owner, display, 10s, 4))
            expectWhole(snapshot);
    }
}

// A read that ended at its deadline leaves its requests with the owner; their late answers
// are never taken for the next read's, which reuses the connection.
TEST(X11SelectionReader, AReadAfterOneThatEndedAtItsDeadlineGetsItsOwnAnswers)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();
    ScriptedOwner owner(display, {{"UTF8_STRING", "old text"}, {"application/x-orvane-test", "old item"}});
    ASSERT_TRUE(owner.own());

    owner.holdRequests = true;
    const PasteboardSnapshot missed = readWhileServing(owner, display, 1s);
    EXPECT_EQ(missed.missedFormats, 2);
    EXPECT_TRUE(missed.items.isEmpty());
    ASSERT_EQ(owner.held.size(), 2);

    // The stale requests are answered once the next read has asked, before its own, and
    // taken by whoever they reach before the next read's answers go out.
    bool answered = false;
    const PasteboardSnapshot snapshot = readWhileServing(owner, display, 5s, [&] {
        if (answered || owner.held.size() < 4)
            return;
        answered = true;
        owner.answerAndWaitUntilTaken(owner.held.at(0));
        owner.answerAndWaitUntilTaken(owner.held.at(1));
        owner.setOffers({{"UTF8_STRING", "new text"}, {"application/x-orvane-test", "new item"}});
        owner.answer(owner.held.at(2));
        owner.answer(owner.held.at(3));
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(snapshot.missedFormats, 0);
    ASSERT_EQ(snapshot.items.size(), 1);
    EXPECT_EQ(snapshot.items.first().data(QStringLiteral("text/plain")), QByteArrayLiteral("new text"));
    EXPECT_EQ(snapshot.items.first().data(QStringLiteral("application/x-orvane-test")), QByteArrayLiteral("new item"));
}

// The formats the last read took are asked for again together with the target list; one
// the owner does not list is dropped even when the owner gives it, and one it lists anew
// is read.
TEST(X11SelectionReader, KeepsOnlyTheFormatsTheOwnerLists)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();
    {
        ScriptedOwner first(display, {{"UTF8_STRING", "first"}, {"application/x-orvane-test", "custom"}});
        ASSERT_TRUE(first.own());
        const PasteboardSnapshot snapshot = readWhileServing(first, display, 5s);
        ASSERT_EQ(snapshot.items.size(), 1);
        EXPECT_EQ(snapshot.items.first().types().size(), 2);
    }
    ScriptedOwner second(display,
        {{"UTF8_STRING", "second"}, {"application/x-orvane-other", "other"}, {"application/x-orvane-test", "unlisted", 0, false}});
    ASSERT_TRUE(second.own());
    const PasteboardSnapshot snapshot = readWhileServing(second, display, 5s);
    EXPECT_TRUE(second.wasAsked("application/x-orvane-test")) << "the last read's formats were not asked for first";
    EXPECT_EQ(snapshot.missedFormats, 0);
    ASSERT_EQ(snapshot.items.size(), 1);
    EXPECT_EQ(snapshot.items.first().types(), QStringList({QStringLiteral("text/plain"), QStringLiteral("application/x-orvane-other")}));
    EXPECT_EQ(snapshot.items.first().data(QStringLiteral("text/plain")), QByteArrayLiteral("second"));
    EXPECT_EQ(snapshot.items.first().data(QStringLiteral("application/x-orvane-other")), QByteArrayLiteral("other"));
}

// A kept connection whose server went away is replaced: the next server, most often on the
// same display number, is read.
TEST(X11SelectionReader, ReadsTheNextServerAfterTheLastOneWentAway)
{
    for (const QByteArray& text : {QByteArrayLiteral("first server"), QByteArrayLiteral("next server")}) {
        SCOPED_TRACE(text.constData());
        X11TestSession session(X11TestSession::Options {.sessionBus = false});
        QString error;
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        const QByteArray display = session.display().toLocal8Bit();
        ScriptedOwner owner(display, {{"UTF8_STRING", text}});
        ASSERT_TRUE(owner.own());
        const PasteboardSnapshot snapshot = readWhileServing(owner, display, 5s);
        EXPECT_EQ(snapshot.missedFormats, 0);
        ASSERT_EQ(snapshot.items.size(), 1);
        EXPECT_EQ(snapshot.items.first().data(QStringLiteral("text/plain")), text);
    }
}

// xclip keeps one transfer state per requesting window and sends its next piece on any
// property deletion there: reads that ask several formats at once from one window made it
// skip or overwrite pieces. Many reads in one process, each one byte for byte.
TEST(X11SelectionReader, RepeatedReadsOfALargeXclipTextAreWhole)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();

    for (const qsizetype size : {qsizetype(1'100'000), qsizetype(2'000'000), qsizetype(5 * 1024 * 1024)}) {
        SCOPED_TRACE(size);
        QByteArray text = FocusedFieldChild::largeItemBytes(size);
        for (char& c : text)
            c = char('a' + (uchar(c) % 26));
        QProcess xclip;
        xclip.setProcessEnvironment(session.environment());
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"),
                                                 QStringLiteral("-quiet"), QStringLiteral("-loops"), QStringLiteral("1000")});
        ASSERT_TRUE(xclip.waitForStarted(10000));
        xclip.write(text);
        xclip.closeWriteChannel();
        ASSERT_TRUE(waitUntil([&] { return !X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), 10s, display).items.isEmpty(); }, 30s));

        int wrong = 0;
        for (int i = 0; i < 50; ++i) {
            const PasteboardSnapshot snapshot = X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), 10s, display);
            const std::optional<QByteArray> read
                = snapshot.items.isEmpty() ? std::nullopt : snapshot.items.first().data(QStringLiteral("text/plain"));
            if (snapshot.missedFormats != 0 || !read || *read != text)
                ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        xclip.kill();
        xclip.waitForFinished(5000);
    }
}

// A read its caller stopped waiting for goes on for the answers it had asked for, given
// by the owner after someone else took the selection, and asks the new owner nothing: a
// format not yet asked for when the caller took over is counted missed.
TEST(X11SelectionReader, AHandedOverReadTakesWhatItAskedForAndAsksTheNewOwnerNothing)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();
    const QList<Offer> offers {{"UTF8_STRING", "user text"}, {"application/x-orvane-test", "user item"}};
    for (const bool formatsAsked : {false, true}) {
        SCOPED_TRACE(formatsAsked ? "formats asked before the hand-over" : "only the targets asked");
        ScriptedOwner owner(display, offers);
        ASSERT_TRUE(owner.own());
        owner.holdRequests = true;
        X11SelectionReader::Handover handover;
        auto reading = std::async(std::launch::async, [&] {
            return X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), 5s, display, &handover);
        });
        if (formatsAsked)
            ASSERT_TRUE(waitUntil([&] {
                owner.serve();
                return owner.held.size() == offers.size();
            }, 10s));
        else
            std::this_thread::sleep_for(100ms);
        handover.handOver();
        ScriptedOwner taker(display, {{"UTF8_STRING", "dictated"}});
        ASSERT_TRUE(taker.own());
        owner.holdRequests = false;
        for (const xcb_selection_request_event_t& request : owner.held)
            owner.answer(request);
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (reading.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < giveUp) {
            owner.serve();
            taker.serve();
        }
        ASSERT_EQ(reading.wait_for(0ms), std::future_status::ready);
        const PasteboardSnapshot snapshot = reading.get();
        EXPECT_FALSE(taker.wasAsked("UTF8_STRING"));
        if (formatsAsked) {
            EXPECT_EQ(snapshot.missedFormats, 0);
            ASSERT_EQ(snapshot.items.size(), 1);
            EXPECT_EQ(snapshot.items.first().data(QStringLiteral("text/plain")), QByteArrayLiteral("user text"));
            EXPECT_EQ(snapshot.items.first().data(QStringLiteral("application/x-orvane-test")), QByteArrayLiteral("user item"));
        } else {
            EXPECT_TRUE(snapshot.textMissed);
            EXPECT_TRUE(snapshot.items.isEmpty());
        }
    }
}

// A format over the read's limit is named with its size and not kept, and an owner sending it
// in pieces gets to the end of its transfer, as for a whole read; the formats within the limit
// are read as ever.
TEST(X11SelectionReader, AFormatOverTheLimitIsNamedWithItsSizeAndItsTransferEnds)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();
    const QByteArray item = FocusedFieldChild::largeItemBytes(200'003);
    struct Case {
        const char* name;
        int pieceSize;
        qsizetype announcedBeyond;
        qint64 limit;
        bool kept;
    };
    const Case cases[] = {
        {"announced in pieces over the limit", 65536, 0, 100'000, false},
        {"pieces beyond an announcement within the limit", 65536, -150'000, 100'000, false},
        {"in one property over the limit", 0, 0, 100'000, false},
        {"in pieces within the limit", 65536, 0, 200'003, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedOwner owner(display, {{"UTF8_STRING", "short"}, {"image/png", item, c.pieceSize, true, c.announcedBeyond}});
        ASSERT_TRUE(owner.own());
        auto reading = std::async(std::launch::async, [&] {
            return X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), 2s, display, nullptr, c.limit);
        });
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (reading.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < giveUp)
            owner.serve();
        ASSERT_EQ(reading.wait_for(0ms), std::future_status::ready);
        const PasteboardSnapshot snapshot = reading.get();

        EXPECT_EQ(snapshot.missedFormats, 0);
        ASSERT_EQ(snapshot.items.size(), 1);
        EXPECT_EQ(snapshot.items.first().data(QStringLiteral("text/plain")), QByteArrayLiteral("short"));
        EXPECT_EQ(snapshot.items.first().data(QStringLiteral("image/png")).has_value(), c.kept);
        if (c.kept)
            EXPECT_EQ(snapshot.oversized, QList<OversizedFormat> {});
        else
            EXPECT_EQ(snapshot.oversized, (QList<OversizedFormat> {{QStringLiteral("image/png"), item.size()}}));
        if (c.pieceSize > 0) {
            EXPECT_EQ(owner.piecesSent(), 4);
            EXPECT_EQ(owner.transfersFinished(), 1) << "the owner was left waiting for its next piece to be taken";
        }
    }
}

// xclip holding a 43 MB image: the read names it with its size, and xclip, let finish that
// transfer, hands the image whole to the next reader.
TEST(X11SelectionReader, XclipsLargeImageIsNamedAndXclipServesTheNextReader)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("large.png"));
    const qsizetype size = qsizetype(43) << 20;
    QByteArray image = FocusedFieldChild::largeItemBytes(size);
    image.replace(0, 8, QByteArrayLiteral("\x89PNG\r\n\x1a\n"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(image), size);
    }
    QProcess xclip;
    xclip.setProcessEnvironment(session.environment());
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                             QStringLiteral("image/png"), QStringLiteral("-i"), path, QStringLiteral("-quiet")});
    ASSERT_TRUE(xclip.waitForStarted(10000));
    const auto guard = qScopeGuard([&] {
        xclip.kill();
        xclip.waitForFinished(5000);
    });
    XcbConnection x(display);
    ASSERT_TRUE(waitUntil([&] {
        auto owner = x.reply<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(x.get(), x.atom("CLIPBOARD")).sequence);
        return owner && owner->owner != XCB_NONE;
    }, 30s));

    const PasteboardSnapshot limited = X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), X11SelectionReader::longestRead,
        display, nullptr, qint64(16) << 20);
    EXPECT_TRUE(limited.items.isEmpty());
    EXPECT_EQ(limited.missedFormats, 0);
    EXPECT_EQ(limited.oversized, (QList<OversizedFormat> {{QStringLiteral("image/png"), size}}));

    const PasteboardSnapshot whole = X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), 20s, display);
    EXPECT_EQ(whole.missedFormats, 0) << "xclip did not answer the next reader";
    ASSERT_EQ(whole.items.size(), 1);
    EXPECT_TRUE(whole.items.first().data(QStringLiteral("image/png")) == image);
}
