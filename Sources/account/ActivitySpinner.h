#pragma once

#include <QColor>
#include <QPainter>
#include <QTimer>
#include <QWidget>

// A small indeterminate progress indicator: a rotating arc.
class ActivitySpinner final : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySpinner(int size = 16, QWidget* parent = nullptr);

    // Draws one frame of a spinner into `rect` (for painted icons).
    static void paint(QPainter& painter, const QRectF& rect, const QColor& color, int angle);

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_size;
    int m_angle = 0;
    QTimer m_timer;
};
