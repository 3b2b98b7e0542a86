#include "dictionary/DictionaryCard.h"

#include "widgets/PageHeader.h"
#include "widgets/ShellSymbols.h"
#include "configuration/FeedbackButton.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "store/AssistantStore.h"
#include "configuration/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

QColor primaryWithAlpha(const QWidget* widget, double alpha)
{
    QColor colour = widget->palette().color(QPalette::WindowText);
    colour.setAlphaF(float(alpha));
    return colour;
}

} // namespace

DictionaryCard::DictionaryCard(AssistantStore& store, DictionaryEntry entry, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_entry(std::move(entry))
    , m_source(new QLabel(this))
    , m_term(new QLabel(this))
    , m_delete(new FeedbackButton({}, FeedbackButton::Appearance::plain, this))
{
    setObjectName(QStringLiteral("dictionaryCard"));
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(48);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);
    row->addWidget(m_source);
    row->addWidget(m_term, 1);
    row->addWidget(m_delete);

    const bool automatic = isAutomatic(m_entry.source);
    m_source->setText(ShellSymbols::glyph(automatic ? QStringLiteral("sparkles") : QStringLiteral("hand.tap")));
    m_source->setFixedWidth(16);
    m_source->setAlignment(Qt::AlignCenter);
    QFont iconFont = m_source->font();
    iconFont.setPointSize(12);
    m_source->setFont(iconFont);

    // A term is learnt from what the user types in other applications: shown as written.
    m_term->setTextFormat(Qt::PlainText);
    m_source->setTextFormat(Qt::PlainText);
    applyPageLabelFont(m_term);
    m_term->setText(m_entry.term);
    m_term->setToolTip(PlainText::toolTip(m_entry.term));
    m_term->setWordWrap(true);
    m_term->setMaximumHeight(m_term->fontMetrics().lineSpacing() * 2);
    m_term->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_delete->setObjectName(QStringLiteral("deleteEntryButton"));
    m_delete->setFixedSize(24, 28);
    m_delete->setLeadingPainter(ShellSymbols::painter(QStringLiteral("trash")), 12);
    connect(m_delete, &QPushButton::clicked, this, [this] { m_store.deleteDictionaryEntry(m_entry); });

    for (QLabel* label : {m_source}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
    }
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &DictionaryCard::retranslate);
    retranslate();
    setHovering(false);
}

void DictionaryCard::retranslate()
{
    const QString sourceTitle = L10n::text(title(m_entry.source));
    m_source->setToolTip(PlainText::toolTip(sourceTitle));
    m_source->setAccessibleName(sourceTitle);
    m_delete->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("删除词条"))));
    m_delete->setAccessibleName(L10n::text(QStringLiteral("删除词条")));
}

void DictionaryCard::setHovering(bool hovering)
{
    m_hovering = hovering;
    // The delete symbol is secondary, dimmed to 0.55 until the card is hovered.
    QPalette palette = m_delete->palette();
    QColor secondary = this->palette().color(QPalette::PlaceholderText);
    secondary.setAlphaF(hovering ? secondary.alphaF() : secondary.alphaF() * 0.55f);
    palette.setColor(QPalette::PlaceholderText, secondary);
    m_delete->setPalette(palette);
    m_delete->setSecondary(true);
    update();
}

void DictionaryCard::enterEvent(QEnterEvent* event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void DictionaryCard::leaveEvent(QEvent* event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void DictionaryCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    if (m_hovering)
        painter.fillPath(shape, primaryWithAlpha(this, 0.025));
    painter.setPen(QPen(primaryWithAlpha(this, m_hovering ? 0.1 : 0.045), 1));
    painter.drawPath(shape);
}
