#include "widgets/ShellSymbols.h"

#include <QHash>

namespace ShellSymbols {

QString glyph(const QString& name)
{
    static const QHash<QString, QString> glyphs {
        {QStringLiteral("sparkles"), QStringLiteral("✦")},
        {QStringLiteral("hand.tap"), QStringLiteral("☝")},
        {QStringLiteral("mic.badge.plus"), QStringLiteral("●")},
        {QStringLiteral("gearshape"), QStringLiteral("⚙")},
        {QStringLiteral("book.closed.fill"), QStringLiteral("▤")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("◉")},
        {QStringLiteral("ladybug"), QStringLiteral("✱")},
        {QStringLiteral("externaldrive.badge.checkmark"), QStringLiteral("✓")},
        {QStringLiteral("textformat.abc.dottedunderline"), QStringLiteral("abc")},
        {QStringLiteral("plus"), QStringLiteral("+")},
        {QStringLiteral("trash"), QStringLiteral("🗑")},
        {QStringLiteral("keyboard"), QStringLiteral("⌨")},
        {QStringLiteral("globe"), QStringLiteral("◍")},
        {QStringLiteral("paintbrush"), QStringLiteral("✎")},
        {QStringLiteral("lock.shield"), QStringLiteral("⛨")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("⟳")},
        {QStringLiteral("xmark"), QStringLiteral("✕")},
        {QStringLiteral("pencil"), QStringLiteral("✎")},
        {QStringLiteral("chevron.up"), QStringLiteral("⌃")},
        {QStringLiteral("chevron.down"), QStringLiteral("⌄")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("✔")},
        {QStringLiteral("circle"), QStringLiteral("○")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("⌕")},
        {QStringLiteral("mic.fill"), QStringLiteral("🎤")},
        {QStringLiteral("camera.viewfinder"), QStringLiteral("⌗")},
        {QStringLiteral("cursorarrow.click"), QStringLiteral("➚")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("🔊")},
        {QStringLiteral("stop.fill"), QStringLiteral("■")},
        {QStringLiteral("play.fill"), QStringLiteral("▶")},
        {QStringLiteral("spinner"), QStringLiteral("◌")},
    };
    return glyphs.value(name);
}

std::function<void(QPainter&, const QRectF&)> painter(const QString& name)
{
    if (name == QLatin1String("plus")) {
        return [](QPainter& p, const QRectF& box) {
            p.setPen(QPen(p.pen().color(), 1.6, Qt::SolidLine, Qt::RoundCap));
            const QPointF c = box.center();
            const double r = box.width() / 3;
            p.drawLine(c - QPointF(r, 0), c + QPointF(r, 0));
            p.drawLine(c - QPointF(0, r), c + QPointF(0, r));
        };
    }
    if (name == QLatin1String("trash")) {
        return [](QPainter& p, const QRectF& box) {
            p.setPen(QPen(p.pen().color(), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const QRectF can = box.adjusted(box.width() * 0.22, box.height() * 0.3, -box.width() * 0.22, 0);
            p.drawRect(can);
            p.drawLine(QPointF(box.left(), can.top() - 1), QPointF(box.right(), can.top() - 1));
            p.drawLine(QPointF(box.center().x() - 2, box.top() + 1), QPointF(box.center().x() + 2, box.top() + 1));
        };
    }
    const QString text = glyph(name);
    return [text](QPainter& p, const QRectF& box) { p.drawText(box, Qt::AlignCenter, text); };
}

} // namespace ShellSymbols
