#include "platform/linux/QtClipboardPasteboard.h"

#include "platform/linux/x11/X11SelectionReader.h"

#include <QAbstractNativeEventFilter>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QGuiApplication>
#include <QMimeData>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

QGuiApplication* guiApplication()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance());
}

bool setOnGuiThread(const QList<PasteboardItem>& items)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    if (items.isEmpty()) {
        clipboard->clear(QClipboard::Clipboard);
        return true;
    }
    // The X clipboard holds one item.
    const PasteboardItem& item = items.first();
    auto* mime = new QMimeData;
    for (const QString& type : item.types())
        mime->setData(type, *item.data(type));
    clipboard->setMimeData(mime, QClipboard::Clipboard); // takes ownership
    // Read back: a clipboard that could not take ownership shows someone else's data.
    const QMimeData* current = clipboard->mimeData(QClipboard::Clipboard);
    if (!current)
        return false;
    for (const QString& type : item.types())
        if (!current->hasFormat(type))
            return false;
    return true;
}

// Our own clipboard, or one that lives in this process (no X server), needs no wait.
std::optional<PasteboardSnapshot> localSnapshot()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return PasteboardSnapshot {};
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !clipboard->ownsClipboard())
        return std::nullopt;
    PasteboardSnapshot snapshot;
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (!data)
        return snapshot;
    PasteboardItem item;
    for (const QString& format : data->formats()) {
        // Only real MIME types: Qt's own image type reads back empty, and a restored copy
        // holding it would serve every image type from that emptiness.
        if (!QtClipboardPasteboard::isRealMimeType(format))
            continue;
        item.setData(format, data->data(format));
    }
    // An image copied in this process is held by Qt as an image, not as bytes.
    if (data->hasImage() && !item.types().contains(QStringLiteral("image/png"))) {
        bool otherImage = false;
        for (const QString& type : item.types())
            otherImage = otherImage || type.startsWith(QLatin1String("image/"));
        const QImage image = qvariant_cast<QImage>(data->imageData());
        QBuffer png;
        if (!otherImage && !image.isNull() && png.open(QIODevice::WriteOnly) && image.save(&png, "PNG"))
            item.setData(QStringLiteral("image/png"), png.data());
    }
    if (!item.isEmpty())
        snapshot.items.append(item);
    return snapshot;
}

QThreadPool& readerThreads()
{
    // Each read ends at its deadline, so a thread is never held for long.
    static QThreadPool* threads = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(4);
        return created;
    }();
    return *threads;
}

} // namespace

// The requests for our X clipboard, seen on Qt's connection before Qt answers them (on the
// GUI thread). A client is known by its resource base: every window it makes carries it.
class SelectionRequests final : public QAbstractNativeEventFilter {
public:
    explicit SelectionRequests(std::shared_ptr<QList<quint32>>* readers)
        : m_readers(readers)
    {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        connection = x11 ? x11->connection() : nullptr;
        if (!connection)
            return;
        m_clientMask = ~xcb_get_setup(connection)->resource_id_mask;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        m_clipboard = atom("CLIPBOARD");
        m_targets = atom("TARGETS");
        m_timestamp = atom("TIMESTAMP");
        m_activeWindow = atom("_NET_ACTIVE_WINDOW");
        qGuiApp->installNativeEventFilter(this);
    }
    ~SelectionRequests() override
    {
        if (connection && qGuiApp)
            qGuiApp->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
            return false;
        const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
        if (request->selection == m_clipboard && request->target != m_targets && request->target != m_timestamp)
            (*m_readers)->append(request->requestor & m_clientMask);
        return false;
    }

    // The resource base of the client whose window is active; none without one.
    std::optional<quint32> activeWindowClient() const
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, m_root, m_activeWindow, XCB_ATOM_WINDOW, 0, 1), nullptr);
        std::optional<quint32> client;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
            const quint32 window = *static_cast<const quint32*>(xcb_get_property_value(reply));
            if (window != 0)
                client = window & m_clientMask;
        }
        std::free(reply);
        return client;
    }

    xcb_connection_t* connection = nullptr;

private:
    xcb_atom_t atom(const char* name) const
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return found;
    }

    std::shared_ptr<QList<quint32>>* m_readers;
    quint32 m_clientMask = 0;
    xcb_window_t m_root = 0;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_timestamp = XCB_ATOM_NONE;
    xcb_atom_t m_activeWindow = XCB_ATOM_NONE;
};

QtClipboardPasteboard::QtClipboardPasteboard()
{
    if (auto* app = guiApplication(); app && QThread::currentThread() == app->thread()) {
        watchChanges();
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            m_requests = std::make_unique<SelectionRequests>(&m_readers);
    }
}

QtClipboardPasteboard::~QtClipboardPasteboard() = default;

void QtClipboardPasteboard::watchChanges() const
{
    if (m_watcher)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    m_watcher = std::make_unique<QObject>();
    // A Wayland compositor sends our own selection back each time we get the keyboard: no
    // change while it is still ours (our writes are counted where they are made).
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    QObject::connect(clipboard, &QClipboard::changed, m_watcher.get(), [changes = m_changes, clipboard, wayland](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !(wayland && clipboard->ownsClipboard()))
            ++*changes;
    });
}

bool QtClipboardPasteboard::writeItem(const PasteboardItem& item)
{
    auto* app = guiApplication();
    if (!app)
        return false;
    bool written = false;
    const auto write = [&] {
        watchChanges();
        handOverReads();
        // Counted here as well: whether the platform reports our own write is its choice.
        ++*m_changes;
        m_readers = std::make_shared<QList<quint32>>();
        written = setOnGuiThread({item});
    };
    if (QThread::currentThread() == app->thread())
        write();
    else
        QMetaObject::invokeMethod(app, write, Qt::BlockingQueuedConnection);
    return written;
}

qint64 QtClipboardPasteboard::changeCount() const
{
    if (guiApplication())
        watchChanges();
    return m_changes->load();
}

QCoro::Task<PasteboardSnapshot> QtClipboardPasteboard::snapshot()
{
    m_lateRead.reset();
    if (!guiApplication())
        co_return PasteboardSnapshot {};
    watchChanges();
    if (std::optional<PasteboardSnapshot> local = localSnapshot())
        co_return *local;
    // The read goes on for its longest time; the caller waits for the usual deadline. A
    // slow owner then gets a late snapshot whose whole result comes when the read ends,
    // unless we take the clipboard meanwhile: the read then asks nothing more of it.
    struct Shared {
        std::shared_ptr<X11SelectionReader::Handover> handover = std::make_shared<X11SelectionReader::Handover>();
        QPromise<PasteboardSnapshot> whole;
        QPromise<void> answered;
        std::atomic<bool> told {false};
        void answer()
        {
            if (!told.exchange(true))
                answered.finish();
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->whole.start();
    shared->answered.start();
    QFuture<PasteboardSnapshot> whole = shared->whole.future();
    QFuture<void> answered = shared->answered.future();
    readerThreads().start([shared] {
        shared->whole.addResult(X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), X11SelectionReader::longestRead, {},
                                                         shared->handover.get()));
        shared->whole.finish();
        shared->answer();
    });
    QTimer::singleShot(X11SelectionReader::defaultDeadline, qApp, [shared] { shared->answer(); });
    std::erase_if(m_runningReads, [](const auto& read) { return read.expired(); });
    m_runningReads.push_back(shared->handover);
    co_await answered;
    if (whole.isFinished()) {
        m_lateRead.reset();
        co_return whole.result();
    }
    m_lateRead = whole;
    PasteboardSnapshot late;
    late.missedFormats = 1;
    late.textMissed = true;
    co_return late;
}

void QtClipboardPasteboard::handOverReads()
{
    for (const auto& read : std::exchange(m_runningReads, {}))
        if (const auto handover = read.lock())
            handover->handOver();
}

std::optional<QFuture<PasteboardSnapshot>> QtClipboardPasteboard::takeLateRead()
{
    return std::exchange(m_lateRead, std::nullopt);
}

bool QtClipboardPasteboard::isRealMimeType(const QString& format)
{
    const qsizetype slash = format.indexOf(QLatin1Char('/'));
    return slash > 0 && slash < format.size() - 1 && !format.startsWith(QLatin1String("application/x-qt-"));
}

bool QtClipboardPasteboard::restore(const PasteboardSnapshot& snapshot)
{
    if (!guiApplication())
        return false;
    watchChanges();
    handOverReads();
    ++*m_changes;
    m_readers = std::make_shared<QList<quint32>>();
    return setOnGuiThread(snapshot.items);
}

std::optional<qint64> QtClipboardPasteboard::readsByFront() const
{
    if (!m_requests || !m_requests->connection)
        return std::nullopt;
    const std::optional<quint32> front = m_requests->activeWindowClient();
    if (!front)
        return std::nullopt;
    return m_readers->count(*front);
}
