#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

class QThreadPool;

// Attachment images as the chat shows them: each file decoded once, on a worker thread, at
// the size it is drawn (device pixels), and kept by path, modification time and size. A
// paint asks and gets the image, or nothing yet; `decoded` says when to ask again. A file
// that changes on disk is read again. Main thread.
class ChatImageCache final : public QObject {
    Q_OBJECT
public:
    enum class State { pending, ready, unreadable };
    struct Lookup {
        State state = State::pending;
        QImage image;
    };

    static ChatImageCache& shared();

    // The image at `path` scaled into `pixels` (filling it or fitting in it); a first ask
    // queues the decode.
    Lookup image(const QString& path, QSize pixels, Qt::AspectRatioMode mode);
    // Blocks until every queued decode is done and delivered (tests and benches).
    void waitForIdle();
    int decodesStarted() const { return m_decodesStarted; }

signals:
    void decoded(const QString& path);

private:
    explicit ChatImageCache(QObject* parent = nullptr);
    void deliver(const QString& key, const QString& path, const QImage& image);

    QThreadPool* m_pool;
    QCache<QString, QImage> m_images;
    QHash<QString, bool> m_unreadable;
    QSet<QString> m_pending;
    int m_decodesStarted = 0;
};
