#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QRasterWindow>
#include <QTimer>

#include <optional>

// The frozen screen of OverlayRegionSelector. Emits `finished` once, with `result()`
// holding the cut-out or nothing when cancelled. Losing the focus it had (another client
// took it, or took the keyboard grab, which X reports the same way) cancels: the user no
// longer reaches the selection.
class RegionOverlayWindow final : public QRasterWindow {
    Q_OBJECT
public:
    RegionOverlayWindow(QImage frozen, const QRect& geometry, std::chrono::milliseconds idleLimit);

    // Shows the window with the focus and tries to take the keyboard and pointer.
    void begin();
    const std::optional<QImage>& result() const { return m_result; }
    bool isFinished() const { return m_finished; }

signals:
    void finished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void finish(std::optional<QImage> result);
    void tryGrab();

    QImage m_frozen;
    QTimer m_idle;
    QTimer m_grabRetry;
    QElapsedTimer m_grabDeadline;
    bool m_grabbed = false;
    bool m_hadFocus = false;
    std::optional<QPoint> m_anchor;
    QRect m_selection;
    std::optional<QImage> m_result;
    bool m_finished = false;
};
