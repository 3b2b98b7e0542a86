/*
 * A fixed square widget that looks its symbol up by name at each paint, so a new name needs only a
 * repaint.
 */
#include "widgets/SymbolView.h"

#include "widgets/ShellSymbols.h"

#include <QPainter>

SymbolView::SymbolView(const QString& name, int side, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_side(side)
{
    setObjectName(QStringLiteral("symbol"));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    update();
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(foregroundRole()));
    QFont font = painter.font();
    // Matters for symbols drawn as text; those drawn as shapes take their size from the rectangle.
    font.setPixelSize(m_side);
    painter.setFont(font);
    ShellSymbols::painter(m_name)(painter, QRectF(rect()));
}
