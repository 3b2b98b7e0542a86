/*
 * Draws a four-colour mark from outlines kept as SVG path text. `parsePath` turns each text into a
 * QPainterPath, and `paint` does this on its first call and reuses the result. Paths and colours
 * are matched by index, so both come from the one table in `outlines`. `paint` is static and works
 * with any painter, while the widget only passes its own rectangle.
 */
#include "account/GoogleSignInMark.h"

#include <QPainterPath>

namespace {

// Reads the SVG path syntax the mark's outlines use: M m L l H h V v C c S s Z z.
QPainterPath parsePath(const char* data)
{
    QPainterPath path;
    const QString text = QString::fromLatin1(data);
    qsizetype at = 0;
    auto skip = [&] {
        while (at < text.size() && (text.at(at).isSpace() || text.at(at) == QLatin1Char(',')))
            ++at;
    };
    // Reads one number and stops at the first character that cannot belong to it, which may be a
    // sign or a second dot. The outlines rely on this: "-2.22.81" is read as -2.22 and then .81.
    auto number = [&] {
        skip();
        const qsizetype start = at;
        if (at < text.size() && (text.at(at) == QLatin1Char('-') || text.at(at) == QLatin1Char('+')))
            ++at;
        bool dot = false;
        while (at < text.size() && (text.at(at).isDigit() || (!dot && text.at(at) == QLatin1Char('.')))) {
            dot = dot || text.at(at) == QLatin1Char('.');
            ++at;
        }
        return text.mid(start, at - start).toDouble();
    };
    auto startsNumber = [&] {
        skip();
        return at < text.size() && (text.at(at).isDigit() || text.at(at) == QLatin1Char('-') || text.at(at) == QLatin1Char('.'));
    };
    QPointF current, lastControl;
    QChar command;
    while (true) {
        skip();
        if (at >= text.size())
            break;
        // A letter replaces the command; without one the last command runs again with the next
        // numbers, so "l2.85-2.22.81-.62" draws two lines.
        if (text.at(at).isLetter())
            command = text.at(at++);
        const bool relative = command.isLower();
        // Lowercase commands count from the current point, uppercase ones from (0, 0). The origin
        // is taken before `current` moves, so all points of one curve share it.
        const QPointF origin = relative ? current : QPointF();
        switch (command.toUpper().unicode()) {
        case 'M': {
            // The declarators run from left to right, so x is read before y. As arguments of one
            // call, the two reads would have no fixed order.
            const double x = number(), y = number();
            current = origin + QPointF(x, y);
            path.moveTo(current);
            // In SVG, further pairs after a move are lines, in the same relative or absolute form.
            command = relative ? QLatin1Char('l') : QLatin1Char('L');
            lastControl = current;
            break;
        }
        case 'L': {
            const double x = number(), y = number();
            current = origin + QPointF(x, y);
            path.lineTo(current);
            lastControl = current;
            break;
        }
        case 'H':
            current.setX((relative ? current.x() : 0) + number());
            path.lineTo(current);
            lastControl = current;
            break;
        case 'V':
            current.setY((relative ? current.y() : 0) + number());
            path.lineTo(current);
            lastControl = current;
            break;
        case 'C': {
            const double x1 = number(), y1 = number(), x2 = number(), y2 = number(), x = number(), y = number();
            const QPointF c1 = origin + QPointF(x1, y1), c2 = origin + QPointF(x2, y2), end = origin + QPointF(x, y);
            path.cubicTo(c1, c2, end);
            lastControl = c2;
            current = end;
            break;
        }
        case 'S': {
            const double x2 = number(), y2 = number(), x = number(), y = number();
            // The first control point mirrors the last one across the current point. In the third
            // outline, the point (5.49, 12) and the control (5.49, 12.73) give (5.49, 11.27).
            // After a line or a move `lastControl` equals `current`, so the mirrored point is
            // `current` itself.
            const QPointF c1 = current * 2 - lastControl, c2 = origin + QPointF(x2, y2), end = origin + QPointF(x, y);
            path.cubicTo(c1, c2, end);
            lastControl = c2;
            current = end;
            break;
        }
        case 'Z':
            path.closeSubpath();
            // After closing, the next relative command counts from the start of the subpath, where
            // the closing line ended.
            current = path.currentPosition();
            lastControl = current;
            continue;
        default:
            // An unknown command ends the parsing and keeps what was read so far.
            return path;
        }
        // `startsNumber` has skipped the separators, so `at` is on the next token. A number
        // repeats the command and a letter starts a new one; anything else ends the path.
        if (!startsNumber() && at < text.size() && !text.at(at).isLetter())
            break;
    }
    return path;
}

struct Outline {
    const char* path;
    QColor color;
};

const std::array<Outline, 4>& outlines()
{
    static const std::array<Outline, 4> parts {{
        {"M22.56 12.25c0-.78-.07-1.53-.2-2.25H12v4.26h5.92c-.26 1.37-1.04 2.53-2.21 3.31v2.77h3.57"
         "c2.08-1.92 3.28-4.74 3.28-8.09z",
         QColor::fromRgbF(0.259f, 0.522f, 0.957f)},
        {"M12 23c2.97 0 5.46-.98 7.28-2.66l-3.57-2.77c-.98.66-2.23 1.06-3.71 1.06-2.86 0-5.29-1.93-6.16-4.53"
         "H2.18v2.84C3.99 20.53 7.7 23 12 23z",
         QColor::fromRgbF(0.204f, 0.659f, 0.325f)},
        {"M5.84 14.09c-.22-.66-.35-1.36-.35-2.09s.13-1.43.35-2.09V7.07H2.18C1.43 8.55 1 10.22 1 12"
         "s.43 3.45 1.18 4.93l2.85-2.22.81-.62z",
         QColor::fromRgbF(0.984f, 0.737f, 0.02f)},
        {"M12 5.38c1.62 0 3.06.56 4.21 1.64l3.15-3.15C17.45 2.09 14.97 1 12 1 7.7 1 3.99 3.47 2.18 7.07"
         "l3.66 2.84c.87-2.6 3.3-4.53 6.16-4.53z",
         QColor::fromRgbF(0.918f, 0.263f, 0.208f)},
    }};
    return parts;
}

} // namespace

GoogleSignInMark::GoogleSignInMark(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void GoogleSignInMark::paint(QPainter& painter, const QRectF& rect)
{
    static const std::array<QPainterPath, 4> paths = [] {
        std::array<QPainterPath, 4> parsed;
        for (size_t i = 0; i < parsed.size(); ++i) {
            parsed[i] = parsePath(outlines()[i].path);
            parsed[i].setFillRule(Qt::WindingFill);
        }
        return parsed;
    }();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moving before scaling keeps the offset unscaled. For a 48-pixel square at (10, 10) the
    // factor is 2, and the box's middle (12, 12) lands on (34, 34).
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / 24.0, rect.height() / 24.0);
    painter.setPen(Qt::NoPen);
    for (size_t i = 0; i < paths.size(); ++i)
        painter.fillPath(paths[i], outlines()[i].color);
    painter.restore();
}

void GoogleSignInMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect());
}
