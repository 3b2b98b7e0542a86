#include "platform/linux/QtClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

namespace {

bool writeOnGuiThread(const PasteboardItem& item)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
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

} // namespace

bool QtClipboardPasteboard::writeItem(const PasteboardItem& item)
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return false;
    if (QThread::currentThread() == app->thread())
        return writeOnGuiThread(item);
    bool written = false;
    QMetaObject::invokeMethod(app, [&] { written = writeOnGuiThread(item); }, Qt::BlockingQueuedConnection);
    return written;
}
