#include "timeline/NoteDetailDisclosure.h"

#include "configuration/L10n.h"
#include "timeline/DictionaryDiarySummary.h"
#include "timeline/PolishingLog.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel* selectable(const QString& text, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

NoteDetailDisclosure::NoteDetailDisclosure(const QString& header, const QString& symbol, bool expanded, QWidget* parent)
    : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_header = new QToolButton(this);
    m_header->setObjectName(QStringLiteral("disclosureHeader"));
    m_header->setProperty("symbol", symbol);
    m_header->setText(header);
    m_header->setCheckable(true);
    m_header->setAutoRaise(true);
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setStyleSheet(QStringLiteral("font-weight: 600; color: palette(mid);"));
    outer->addWidget(m_header, 0, Qt::AlignLeft);
    m_content = new QWidget(this);
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(0, 8, 0, 0);
    m_layout->setSpacing(10);
    outer->addWidget(m_content);
    connect(m_header, &QToolButton::toggled, this, [this](bool open) {
        m_header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_content->setVisible(open);
    });
    m_header->setArrowType(Qt::RightArrow);
    m_content->setVisible(false);
    setExpanded(expanded);
}

bool NoteDetailDisclosure::isExpanded() const
{
    return m_header->isChecked();
}

void NoteDetailDisclosure::setExpanded(bool expanded)
{
    m_header->setChecked(expanded);
}

QString NoteDetailDisclosure::headerText() const
{
    return m_header->text();
}

QWidget* NoteDetailDisclosure::row(const QString& label, const QString& value, int labelWidth, bool monospace)
{
    auto* widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* name = new QLabel(label, widget);
    name->setStyleSheet(QStringLiteral("font-weight: 600; color: palette(mid);"));
    if (labelWidth > 0)
        name->setFixedWidth(labelWidth);
    layout->addWidget(name, 0, Qt::AlignTop);
    QLabel* text = selectable(value, widget);
    if (monospace)
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(text, 1);
    return widget;
}

QWidget* NoteDetailDisclosure::textBlock(const DetailBlock& block, bool monospace)
{
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* title = new QLabel(block.title, widget);
    title->setStyleSheet(QStringLiteral("font-weight: 600; color: palette(mid);"));
    layout->addWidget(title);
    QLabel* text = selectable(block.text, widget);
    text->setObjectName(QStringLiteral("textBlockBody"));
    text->setMargin(8);
    text->setStyleSheet(QStringLiteral("background: rgba(128,128,128,20); border-radius: 6px;"));
    if (monospace)
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(text);
    return widget;
}

QWidget* NoteDetailDisclosure::compactLine(const DetailLine& line)
{
    QString html;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (i > 0)
            html += QStringLiteral("<span style='color:gray'>&nbsp;&nbsp;·&nbsp;&nbsp;</span>");
        html += QStringLiteral("<span style='color:gray;font-weight:600'>") + line.at(i).label.toHtmlEscaped()
            + QStringLiteral(" </span>") + line.at(i).value.toHtmlEscaped();
    }
    auto* label = new QLabel(html);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

NoteDetailDisclosure* NoteDetailDisclosure::forSection(const DetailSection& section, int labelWidth, QWidget* parent)
{
    auto* disclosure = new NoteDetailDisclosure(section.header, section.symbol, false, parent);
    for (const DetailPair& pair : section.rows)
        disclosure->contentLayout()->addWidget(row(pair.label, pair.value, labelWidth));
    for (const DetailBlock& block : section.blocks)
        disclosure->contentLayout()->addWidget(textBlock(block, true));
    return disclosure;
}

NoteDetailDisclosure* NoteDetailDisclosure::forPolishing(const PolishingLog& log, QWidget* parent)
{
    auto* disclosure = new NoteDetailDisclosure(log.headerText(), log.headerSymbol(), false, parent);
    disclosure->contentLayout()->setSpacing(8);
    for (const DetailLine& line : log.lines())
        disclosure->contentLayout()->addWidget(compactLine(line));
    for (const DetailBlock& block : log.blocks())
        disclosure->contentLayout()->addWidget(textBlock(block));
    return disclosure;
}

NoteDetailDisclosure* NoteDetailDisclosure::forDiary(const QStringList& lines, QWidget* parent)
{
    const DictionaryDiarySummary summary = DictionaryDiarySummary::fromLines(lines);
    auto* disclosure = new NoteDetailDisclosure(L10n::text(QStringLiteral(L10N_MARK("词典日记"))),
                                                QStringLiteral("text.badge.plus"), true, parent);
    disclosure->contentLayout()->setSpacing(8);
    QLabel* sentence = selectable(summary.statusText());
    sentence->setObjectName(QStringLiteral("diaryStatus"));
    sentence->setProperty("attention", summary.needsAttention());
    sentence->setStyleSheet(summary.needsAttention() ? QStringLiteral("color: #e67e22; font-weight: 500;")
                                                     : QStringLiteral("color: palette(mid); font-weight: 500;"));
    disclosure->contentLayout()->addWidget(sentence);
    for (const auto& [label, value] : summary.rows())
        disclosure->contentLayout()->addWidget(row(label, value, 0));
    return disclosure;
}

NoteDetailDisclosure* NoteDetailDisclosure::forOriginal(const QString& original, QWidget* parent)
{
    auto* disclosure = new NoteDetailDisclosure(L10n::text(QStringLiteral(L10N_MARK("查看 ASR 原文"))),
                                                QStringLiteral("waveform"), false, parent);
    disclosure->contentLayout()->setContentsMargins(0, 6, 0, 0);
    disclosure->contentLayout()->addWidget(selectable(original));
    return disclosure;
}
