#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QStringList>

class QPainter;

// The synthetic test pages of the screen-capture regression: one coloured band per page
// with its title, a revision badge and eight order rows whose text carries the content
// IDs. What it paints is what the capture analysis looks for.
class RegressionDocument {
public:
    // The four page colours, in page order (components 0…1).
    static QList<QColor> pageColors();
    // "PAGE-A ORDER-01" … for every page and row, page-major.
    static QStringList expectedContentIDs(int pageCount);
    static QString revisionText(int revision);
    static QString rowText(int page, int row);

    explicit RegressionDocument(QList<QColor> colors) : m_colors(std::move(colors)) {}

    int pageCount() const { return int(m_colors.size()); }
    const QList<QColor>& colors() const { return m_colors; }
    int revision() const { return m_revision; }
    void setRevision(int revision) { m_revision = revision; }

    // Paints the whole document into `bounds`, y growing downwards.
    void paint(QPainter& painter, const QRectF& bounds) const;
    // The rectangles the pages' parts take in `bounds`, for tests and the layout.
    static QRectF bandRect(const QRectF& bounds, int page, int pageCount);
    static QRectF badgeRect(const QRectF& bounds, int page, int pageCount);
    static QRectF rowRect(const QRectF& bounds, int page, int pageCount, int row);

private:
    QList<QColor> m_colors;
    int m_revision = 0;
};
