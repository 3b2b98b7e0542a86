#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QWidget>

#include <optional>

class LocalScreenshotCache;

// One screenshot file drawn fitted into at most `maxHeight`, through the screenshot cache
// at 900 pixels; a placeholder until the image is there. Loads only when asked, so a long
// timeline decodes only what comes near the screen.
class CachedScreenshotView : public QWidget {
    Q_OBJECT
public:
    static constexpr int pixelSize = 900;

    CachedScreenshotView(LocalScreenshotCache& cache, const QString& path, int maxHeight, QWidget* parent = nullptr);

    QString path() const { return m_path; }
    // A result for an earlier path is dropped; the shown image stays until the new one is there.
    void setPath(const QString& path);
    // Starts the load once per path.
    void requestLoad();
    bool loadRequested() const { return m_requested; }
    const QImage& image() const { return m_image; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void imageChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LocalScreenshotCache& m_cache;
    QString m_path;
    int m_maxHeight;
    bool m_requested = false;
    QImage m_image;
};
