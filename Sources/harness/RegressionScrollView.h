#pragma once

#include "harness/RegressionDocument.h"

#include <QAbstractScrollArea>

// The test window's scroll view: no scroll bars, the document painted y-down at the
// current offset, and wheel events (pixel deltas, as delivered) and a handful of keys
// turned into exact vertical moves that are drawn at once.
class RegressionScrollView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Each page is at least this high.
    static constexpr double minimumPageHeight = 680;
    static constexpr double arrowStep = 72;

    explicit RegressionScrollView(RegressionDocument document, QWidget* parent = nullptr);

    RegressionDocument& document() { return m_document; }
    double offset() const { return m_offset; }
    double visibleHeight() const;
    // Page count × max(680, visible height).
    double documentHeight() const;
    double maximumOffset() const;
    // Positive moves the visible area down the document; clamped to the document.
    void moveVertically(double delta);
    // A programmatic scroll to `offset` (clamped), drawn at once.
    void scrollToOffset(double offset);
    // max(1, 0.92 × the visible height).
    double pageStep() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    RegressionDocument m_document;
    double m_offset = 0;
};
