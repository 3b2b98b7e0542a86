#include "platform/linux/QtClipboardPasteboard.h"

#include "platform/linux/x11/X11SelectionReader.h"
#include "platform/linux/x11/X11SelectionRequests.h"
#include "platform/wayland/WaylandClipboardReader.h"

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

namespace {

// Set on our own clipboard content once its change is counted.
constexpr char countedProperty[] = "orvaneCountedChange";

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

bool isWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Our own clipboard, or one that lives in this process (no X server), needs no wait.
std::optional<PasteboardSnapshot> localSnapshot()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return PasteboardSnapshot {};
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !clipboard->ownsClipboard())
        return std::nullopt;
    // Qt would read another client's clipboard here, up to a second per format: it is read
    // off this thread instead. Without wl-paste only Qt's read is left.
    if (isWayland() && !clipboard->ownsClipboard() && WaylandClipboardReader::isAvailable())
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

} // namespace

// One read of another client's clipboard, shared by its thread and its waiting caller.
struct QtClipboardRead {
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

namespace {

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

QtClipboardPasteboard::QtClipboardPasteboard()
{
    if (auto* app = guiApplication(); app && QThread::currentThread() == app->thread()) {
        watchChanges();
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            m_requests = std::make_unique<X11SelectionRequests>();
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
    // A Wayland compositor sends our own selection back each time we get the keyboard, and
    // Qt reports it as a change: content of ours counts once, when it is set (a copy in one
    // of our windows as much as a write here), and never again for its returns.
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    QObject::connect(clipboard, &QClipboard::changed, m_watcher.get(), [changes = m_changes, clipboard, wayland](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard)
            return;
        if (wayland && clipboard->ownsClipboard()) {
            // While it is ours, Qt hands back the very object it was given.
            auto* data = const_cast<QMimeData*>(clipboard->mimeData(QClipboard::Clipboard));
            if (data && data->property(countedProperty).toBool())
                return;
            if (data)
                data->setProperty(countedProperty, true);
        }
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
        if (m_requests)
            m_requests->restart();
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
    const std::shared_ptr<QtClipboardRead> read = startRead(X11SelectionReader::noLimit);
    QFuture<PasteboardSnapshot> whole = read->whole.future();
    QFuture<void> answered = read->answered.future();
    QTimer::singleShot(X11SelectionReader::defaultDeadline, qApp, [read] { read->answer(); });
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

std::shared_ptr<QtClipboardRead> QtClipboardPasteboard::startRead(qint64 formatLimit)
{
    auto read = std::make_shared<QtClipboardRead>();
    read->whole.start();
    read->answered.start();
    const bool wayland = isWayland();
    readerThreads().start([read, wayland, formatLimit] {
        read->whole.addResult(wayland ? WaylandClipboardReader::read(X11SelectionReader::longestRead,
                                                                     &QtClipboardPasteboard::isRealMimeType,
                                                                     read->handover.get(), formatLimit)
                                      : X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"),
                                                                 X11SelectionReader::longestRead, {},
                                                                 read->handover.get(), formatLimit));
        read->whole.finish();
        read->answer();
    });
    std::erase_if(m_runningReads, [](const auto& running) { return running.expired(); });
    m_runningReads.push_back(read->handover);
    return read;
}

QCoro::Task<PasteboardSnapshot> QtClipboardPasteboard::snapshotWithin(qint64 formatLimit)
{
    if (!guiApplication())
        co_return PasteboardSnapshot {};
    watchChanges();
    if (std::optional<PasteboardSnapshot> local = localSnapshot())
        co_return withoutOversized(std::move(*local), formatLimit);
    // The whole read, however long it takes up to its longest time.
    QFuture<PasteboardSnapshot> whole = startRead(formatLimit)->whole.future();
    co_await whole;
    co_return whole.result();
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
    // No slash, but read by clipboard managers: a secret restored without it would go into
    // their history.
    if (format == Pasteboard::passwordManagerHintType)
        return true;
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
    if (m_requests)
        m_requests->restart();
    return setOnGuiThread(snapshot.items);
}

std::optional<qint64> QtClipboardPasteboard::readsByFront() const
{
    if (!m_requests)
        return std::nullopt;
    return m_requests->readsByActiveClient();
}
