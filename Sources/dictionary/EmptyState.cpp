/*
 * Shows a large symbol over a bold title, centred on a rounded panel in the palette's Base colour.
 * The title is stored untranslated and looked up in retranslate(), which runs at construction,
 * after setTitle() and when the interface language changes.
 */
#include "dictionary/EmptyState.h"

#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

EmptyState::EmptyState(QString title, QString symbol, QWidget* parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_symbol(new QLabel(symbol, this))
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("emptyState"));
    setMinimumHeight(180);
    m_symbol->setTextFormat(Qt::PlainText);
    m_label->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    // Equal stretches above and below keep the pair centred at any height.
    layout->addStretch();
    layout->addWidget(m_symbol, 0, Qt::AlignHCenter);
    layout->addWidget(m_label, 0, Qt::AlignHCenter);
    layout->addStretch();
    QFont symbolFont = m_symbol->font();
    symbolFont.setPointSize(34);
    m_symbol->setFont(symbolFont);
    QFont headline = m_label->font();
    headline.setBold(true);
    m_label->setFont(headline);
    for (QLabel* label : {m_symbol, m_label}) {
        // The colour is changed in a copy of the label's palette, so this widget's own palette,
        // which paintEvent() reads, stays as it was.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
    }
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &EmptyState::retranslate);
    retranslate();
}

void EmptyState::setTitle(const QString& title)
{
    // Stores the lookup key, not the translation, so a later language change can look it up again.
    m_title = title;
    retranslate();
}

void EmptyState::retranslate()
{
    m_label->setText(L10n::text(m_title));
}

void EmptyState::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, palette().color(QPalette::Base));
}
