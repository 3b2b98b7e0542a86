/*
 * Turns wheel and key events into vertical moves of a document painted black-backed in the
 * viewport. Each move runs through scrollToOffset, which clamps the offset and repaints before it
 * returns, so paintEvent has drawn the new position by the time the caller goes on. Heights are
 * worked out from the viewport at each call and not stored.
 */
#include "harness/RegressionScrollView.h"

#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

RegressionScrollView::RegressionScrollView(RegressionDocument document, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_document(std::move(document))
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
}

double RegressionScrollView::visibleHeight() const
{
    return viewport()->height();
}

double RegressionScrollView::documentHeight() const
{
    // A viewport 720 high makes four pages 2880 high; at 500 the 680 floor applies and they make
    // 2720.
    return m_document.pageCount() * std::max(minimumPageHeight, visibleHeight());
}

double RegressionScrollView::maximumOffset() const
{
    // Four pages at 720 give 2880 - 720 = 2160. The floor of 0 keeps the clamp range valid for a
    // document without pages.
    return std::max(0.0, documentHeight() - visibleHeight());
}

double RegressionScrollView::pageStep() const
{
    // At 720 this is 662.4, which leaves 57.6 of the previous view on screen.
    return std::max(1.0, 0.92 * visibleHeight());
}

void RegressionScrollView::moveVertically(double delta)
{
    scrollToOffset(m_offset + delta);
}

void RegressionScrollView::scrollToOffset(double offset)
{
    m_offset = std::min(maximumOffset(), std::max(0.0, offset));
    // Drawn before returning: the capture burst must see every step.
    viewport()->repaint();
}

void RegressionScrollView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Qt::black);
    painter.translate(0, -m_offset);
    m_document.paint(painter, QRectF(0, 0, viewport()->width(), documentHeight()));
}

void RegressionScrollView::wheelEvent(QWheelEvent* event)
{
    // The delta exactly as delivered: no scaling, no lines, no momentum.
    moveVertically(event->pixelDelta().y());
    event->accept();
}

void RegressionScrollView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_PageDown:
        moveVertically(pageStep());
        break;
    case Qt::Key_PageUp:
        moveVertically(-pageStep());
        break;
    case Qt::Key_Down:
        moveVertically(arrowStep);
        break;
    case Qt::Key_Up:
        moveVertically(-arrowStep);
        break;
    default:
        // The base class decides whether an unknown key is accepted, hence the return before
        // accept().
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}
