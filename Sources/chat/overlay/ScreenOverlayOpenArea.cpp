/*
 * Picks the spot on a screenshot where a panel would hide the least and returns it as a
 * panel-sized rectangle in the captured frame's own coordinates. The image is shrunk to a coarse
 * grid, a window slides over it in steps, and the best-scoring stop is mapped back. It works on
 * its arguments alone and touches no controller state.
 */
#include "chat/overlay/ScreenOverlayController.h"

#include <QImage>

#include <cmath>
#include <limits>

// The screenshot is reduced to a grey grid 96 cells wide; every stepped window of the
// panel's share of it is scored by brightness (near 245), distance from the middle and
// texture, lowest first.
std::optional<QRectF> ScreenOverlayController::suggestedOpenAreaFrame(const QImage& image, const QRectF& capturedFrame,
                                                                      const QSizeF& panelSize)
{
    constexpr int columns = 96;
    if (capturedFrame.width() <= 0 || capturedFrame.height() <= 0 || image.isNull())
        return std::nullopt;
    const double aspect = double(image.height()) / std::max(image.width(), 1);
    // Rows follow the image's proportions but stay within 56 to 269: a 1920 by 1080 shot gives 54
    // and is raised to 56, while 2.8 times as tall as wide (96 * 2.8 = 268.8) is the ceiling.
    int rows = int(std::round(columns * std::max(aspect, 0.35)));
    if (aspect >= 2.8)
        rows = 269;
    rows = std::max(rows, 56);
    const QImage grid = image.scaled(columns, rows, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                            .convertToFormat(QImage::Format_Grayscale8);
    if (grid.isNull())
        return std::nullopt;

    const double widthFraction = panelSize.width() / capturedFrame.width();
    int windowColumns = widthFraction >= 0.92 ? 88 : int(std::round(std::max(widthFraction, 0.18) * columns));
    windowColumns = std::clamp(windowColumns, 18, 92);
    const double heightFraction = std::clamp(panelSize.height() / capturedFrame.height(), 0.18, 0.92);
    int windowRows = std::min(int(std::round(heightFraction * rows)), rows - 4);
    if (windowRows < 16)
        windowRows = 16;
    // A sixth of 16 or 17 rows would be a step of 2, so 3 is the smallest step.
    const int rowStep = windowRows < 18 ? 3 : windowRows / 6;
    const int columnStep = windowColumns / 6;

    auto cell = [&grid](int row, int column) { return int(grid.constScanLine(row)[column]); };
    double bestScore = std::numeric_limits<double>::max();
    int bestTop = -1;
    int bestLeft = -1;
    for (int top = 0; top <= rows - windowRows; top += rowStep) {
        for (int left = 0; left <= columns - windowColumns; left += columnStep) {
            double sum = 0;
            double texture = 0;
            // Both loops stop one cell short because each cell is compared with its right and
            // lower neighbours.
            for (int row = top; row < top + windowRows - 1; ++row) {
                for (int column = left; column < left + windowColumns - 1; ++column) {
                    const int p = cell(row, column);
                    sum += p;
                    texture += std::abs(p - cell(row, column + 1)) + std::abs(p - cell(row + 1, column));
                }
            }
            const double count = double(windowRows - 1) * double(windowColumns - 1);
            const double mean = sum / count;
            const double centreDistance = std::hypot(double(left + windowColumns / 2) / columns - 0.5,
                                                     double(top + windowRows / 2) / rows - 0.5)
                / 0.72;
            // A black window costs 7.35 for brightness, one in the dead centre costs 14, and one
            // near a corner almost nothing for position.
            const double score = std::abs(mean - 245) * 0.03 + (1 - std::min(centreDistance, 1.0)) * 14 + texture / count;
            if (score < bestScore) {
                bestScore = score;
                bestTop = top;
                bestLeft = left;
            }
        }
    }
    if (bestTop < 0)
        return std::nullopt;
    const double x = capturedFrame.x() + capturedFrame.width() / columns * bestLeft;
    // Grid rows count down from the top while y grows upwards. With a frame at y 0, 1120 high, 56
    // rows, bestTop 3 and a 200-high panel: 1120 - 60 - 200 = 860.
    const double y = capturedFrame.y() + capturedFrame.height() - capturedFrame.height() / rows * bestTop - panelSize.height();
    return QRectF(x, y, panelSize.width(), panelSize.height());
}
