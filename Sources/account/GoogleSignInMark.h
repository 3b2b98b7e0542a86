#pragma once

#include <QPainter>
#include <QRectF>
#include <QWidget>

// The sign-in provider's four-colour G mark, drawn in a 24-unit box that is stretched to
// the given rectangle (each axis scaled on its own).
class GoogleSignInMark final : public QWidget {
    Q_OBJECT
public:
    explicit GoogleSignInMark(QWidget* parent = nullptr);

    static void paint(QPainter& painter, const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
};
