#pragma once

#include "platform/UrlOpener.h"

#include <QList>
#include <QMutex>

#include <functional>

// Records the addresses it is asked to open; a test can make it refuse, or act on each
// address as a browser would (for example open a sign-in page and approve it).
class SimulatedUrlOpener final : public UrlOpener {
public:
    QCoro::Task<bool> open(QUrl url) override;

    // Test face.
    QList<QUrl> openedUrls() const;
    void setRefuses(bool refuses);
    // Runs on every accepted address, on the caller's thread.
    void setOnOpen(std::function<void(const QUrl&)> action);

private:
    mutable QMutex m_mutex;
    QList<QUrl> m_opened;
    bool m_refuses = false;
    std::function<void(const QUrl&)> m_onOpen;
};
