#include "harness/RegressionDocument.h"

#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int rowsPerPage = 8;

QFont monospaced(int pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QChar pageLetter(int page)
{
    return QChar(u'A' + page);
}

} // namespace

QList<QColor> RegressionDocument::pageColors()
{
    return {QColor::fromRgbF(0.91f, 0.22f, 0.28f), QColor::fromRgbF(0.10f, 0.55f, 0.34f),
            QColor::fromRgbF(0.13f, 0.38f, 0.82f), QColor::fromRgbF(0.93f, 0.66f, 0.08f)};
}

QStringList RegressionDocument::expectedContentIDs(int pageCount)
{
    QStringList ids;
    for (int page = 0; page < pageCount; ++page) {
        for (int row = 1; row <= rowsPerPage; ++row)
            ids.append(QStringLiteral("PAGE-%1 ORDER-%2").arg(pageLetter(page)).arg(row, 2, 10, QLatin1Char('0')));
    }
    return ids;
}

QString RegressionDocument::revisionText(int revision)
{
    return QString::asprintf("REV %03d", revision);
}

QString RegressionDocument::rowText(int page, int row)
{
    return QStringLiteral("PAGE-") + pageLetter(page) + QStringLiteral("  ")
        + QString::asprintf("ORDER-%02d  USD %d.00", row + 1, 10000 * (page + 1) + 137 * row);
}

QRectF RegressionDocument::bandRect(const QRectF& bounds, int page, int pageCount)
{
    const double height = bounds.height() / pageCount;
    return QRectF(bounds.left(), bounds.top() + page * height, bounds.width(), height);
}

QRectF RegressionDocument::badgeRect(const QRectF& bounds, int page, int pageCount)
{
    const QRectF band = bandRect(bounds, page, pageCount);
    return QRectF(band.right() - 276, band.top() + 38, 220, 72);
}

QRectF RegressionDocument::rowRect(const QRectF& bounds, int page, int pageCount, int row)
{
    const QRectF band = bandRect(bounds, page, pageCount);
    return QRectF(band.left() + 56, band.top() + 130 + 60 * row, band.width() - 112, 44);
}

void RegressionDocument::paint(QPainter& painter, const QRectF& bounds) const
{
    const int count = pageCount();
    if (count == 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QFont titleFont = monospaced(42, QFont::Bold);
    const QFont badgeFont = monospaced(24, QFont::Bold);
    const QFont rowFont = monospaced(17, QFont::Medium);
    const bool evenRevision = m_revision % 2 == 0;
    for (int page = 0; page < count; ++page) {
        const QRectF band = bandRect(bounds, page, count);
        painter.fillRect(band, m_colors.at(page));

        painter.setFont(titleFont);
        painter.setPen(Qt::white);
        const QFontMetricsF titleMetrics(titleFont);
        painter.drawText(QPointF(band.left() + 56, band.top() + 48 + titleMetrics.ascent()),
                         QStringLiteral("SCREEN %1 / %2").arg(page + 1).arg(count));

        const QRectF badge = badgeRect(bounds, page, count);
        painter.fillRect(badge, evenRevision ? Qt::black : Qt::white);
        painter.setFont(badgeFont);
        painter.setPen(evenRevision ? Qt::white : Qt::black);
        painter.drawText(QPointF(badge.left() + 20, badge.top() + 21 + QFontMetricsF(badgeFont).ascent()),
                         revisionText(m_revision));

        painter.setFont(rowFont);
        const QFontMetricsF rowMetrics(rowFont);
        for (int row = 0; row < rowsPerPage; ++row) {
            const QRectF rect = rowRect(bounds, page, count, row);
            QPainterPath rounded;
            rounded.addRoundedRect(rect, 5, 5);
            painter.fillPath(rounded, QColor::fromRgbF(1, 1, 1, 0.92f));
            painter.setPen(Qt::black);
            painter.drawText(QPointF(rect.left() + 16, rect.top() + 11 + rowMetrics.ascent()), rowText(page, row));
        }
    }
    painter.restore();
}
