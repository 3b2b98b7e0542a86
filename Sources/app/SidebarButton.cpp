/*
 * Paints one sidebar row by hand and lets the store decide how it looks. A click writes the
 * section to the store; the store's change signals then repaint the row, which reads the selection
 * and the badge number afresh on each paint. Only the hover flag is kept here.
 */
#include "app/SidebarButton.h"

#include "widgets/ShellSymbols.h"
#include "configuration/L10n.h"
#include "store/AssistantStore.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int symbolWidth = 22;
constexpr int spacing = 10;

// The font comes in by value, so the widget's own font stays as it is.
QFont sized(QFont font, int points, QFont::Weight weight)
{
    font.setPointSize(points);
    font.setWeight(weight);
    return font;
}

} // namespace

SidebarButton::SidebarButton(AssistantStore& store, AppSection section, QWidget* parent)
    : QAbstractButton(parent)
    , m_store(store)
    , m_section(section)
{
    setObjectName(QStringLiteral("sidebar_") + toString(section));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { m_store.setSelectedSection(m_section); });
    // Each row listens for itself, so a change of selection repaints the old row as well as the
    // new one.
    connect(&m_store, &AssistantStore::selectedSectionChanged, this, qOverload<>(&QWidget::update));
    connect(&m_store, &AssistantStore::snapshotChanged, this, qOverload<>(&QWidget::update));
    retranslate();
}

void SidebarButton::retranslate()
{
    setAccessibleName(L10n::text(title(m_section)));
    update();
}

bool SidebarButton::isSelected() const
{
    return m_store.selectedSection() == m_section;
}

std::optional<qsizetype> SidebarButton::count() const
{
    if (m_section != AppSection::dictionary)
        return std::nullopt;
    qsizetype counted = 0;
    for (const DictionaryEntry& entry : m_store.snapshot().userDictionary)
        counted += entry.confirmationStatus != ConfirmationStatus::rejected;
    // An entry that is not rejected adds 1 and a rejected one 0, so three entries with one
    // rejected give 2.
    return counted;
}

QSize SidebarButton::sizeHint() const
{
    // Measured in the medium weight of a selected title, so the hint does not change with the
    // selection.
    const QFontMetrics metrics(sized(font(), 14, QFont::Medium));
    // Besides the title the width is 14 + 22 + 10 + 40 + 14 = 100; the 40 leaves space between the
    // title and the right edge, where the badge is painted.
    return {14 + symbolWidth + spacing + metrics.horizontalAdvance(L10n::text(title(m_section))) + 40 + 14,
            11 + metrics.height() + 11};
}

void SidebarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    if (isSelected()) {
        QColor accent = palette().color(QPalette::Highlight);
        accent.setAlphaF(0.14f);
        painter.fillPath(shape, accent);
    } else if (m_hovering) {
        QColor hover = primary;
        hover.setAlphaF(0.06f);
        painter.fillPath(shape, hover);
    }
    // Painted over the selected or hover fill, so a press shows on a selected row too.
    if (isDown()) {
        QColor pressed = primary;
        pressed.setAlphaF(0.14f);
        painter.fillPath(shape, pressed);
    }

    // These margins must match the ones added up in sizeHint().
    const QRect content = rect().adjusted(14, 11, -14, -11);
    painter.setPen(primary);
    painter.setFont(sized(font(), 14, QFont::Normal));
    painter.drawText(QRect(content.left(), content.top(), symbolWidth, content.height()), Qt::AlignCenter,
                     ShellSymbols::glyph(systemImage(m_section)));
    painter.setFont(sized(font(), 14, isSelected() ? QFont::Medium : QFont::Normal));
    // The title starts 14 + 22 + 10 = 46 from the row's left edge.
    const int titleLeft = content.left() + symbolWidth + spacing;
    painter.drawText(QRect(titleLeft, content.top(), content.right() - titleLeft, content.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, L10n::text(title(m_section)));
    // This tests whether there is a number, not its value: an empty dictionary shows 0.
    if (const auto badge = count()) {
        painter.setFont(sized(font(), 12, QFont::Normal));
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(content, Qt::AlignRight | Qt::AlignVCenter, QString::number(*badge));
    }
}

void SidebarButton::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarButton::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}
