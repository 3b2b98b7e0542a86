/*
 * Provides a foldable section and the small widgets that fill it. Opening and closing both go
 * through the header button's toggled signal, whose handler runs the filler once, turns the arrow
 * and shows or hides the content. The for... builders choose the header and filler for each kind
 * of section; most capture copies of their data, because the filler may run long after the builder
 * has returned, or not at all. Rows and blocks are made without a parent and get one when a layout
 * takes them.
 */
#include "timeline/NoteDetailDisclosure.h"

#include "configuration/L10n.h"
#include "timeline/DictionaryDiarySummary.h"
#include "timeline/PolishingLog.h"

#include <QEvent>
#include <QFontDatabase>
#include <QPalette>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// A one-shot event filter: at the first pointer entry it makes the label selectable, detaches and
// deletes itself. It returns false so that the label still receives the event.
class SelectOnEnter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Enter) {
            // The cast is unchecked and holds because selectableOnPointer(), the one place that
            // installs this filter, takes a QLabel.
            static_cast<QLabel*>(watched)->setTextInteractionFlags(Qt::TextSelectableByMouse);
            watched->removeEventFilter(this);
            // Deferred, because the filter is still running its own method at this point.
            deleteLater();
        }
        return false;
    }
};

QLabel* selectable(const QString& text, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    NoteDetailDisclosure::selectableOnPointer(label);
    return label;
}

} // namespace

void NoteDetailDisclosure::selectableOnPointer(QLabel* label)
{
    // The label is the filter's parent, so a label the pointer never enters takes its filter with
    // it when destroyed.
    label->installEventFilter(new SelectOnEnter(label));
}

void NoteDetailDisclosure::styleSecondary(QWidget* widget, QFont::Weight weight, std::optional<QColor> color)
{
    // Starts from the widget's current font, so family and size stay and only the weight changes.
    QFont font = widget->font();
    font.setWeight(weight);
    widget->setFont(font);
    QPalette palette = widget->palette();
    const QColor shade = color.value_or(palette.color(QPalette::Mid));
    // Labels draw their text with WindowText and tool buttons with ButtonText; setting both lets
    // one helper serve the two kinds.
    palette.setColor(QPalette::WindowText, shade);
    palette.setColor(QPalette::ButtonText, shade);
    widget->setPalette(palette);
}

NoteDetailDisclosure::NoteDetailDisclosure(const QString& header, const QString& symbol, bool expanded, Filler fill,
                                           QWidget* parent)
    : QWidget(parent)
    , m_fill(std::move(fill))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_header = new QToolButton(this);
    m_header->setObjectName(QStringLiteral("disclosureHeader"));
    // The symbol is kept only as a property for others to read. The place beside the text is taken
    // by the arrow set below.
    m_header->setProperty("symbol", symbol);
    m_header->setText(header);
    m_header->setCheckable(true);
    m_header->setAutoRaise(true);
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    styleSecondary(m_header, QFont::DemiBold);
    outer->addWidget(m_header, 0, Qt::AlignLeft);
    m_content = new QWidget(this);
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(0, 8, 0, 0);
    m_layout->setSpacing(10);
    outer->addWidget(m_content);
    connect(m_header, &QToolButton::toggled, this, [this](bool open) {
        if (open && m_fill) {
            // The filler is taken out of the member before it runs, so reopening does not add the
            // content twice, and the data it captured is released after the first use.
            const Filler fill = std::exchange(m_fill, {});
            fill(*m_layout);
        }
        m_header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_content->setVisible(open);
    });
    // The closed look is set by hand because setChecked(false) on an unchecked button emits no
    // signal. setExpanded() comes last: with true it fires the handler, which needs the header,
    // content and layout in place, so the filler then runs inside the constructor.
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
    // Goes through the button, so a call has the same effect as a click; asking for the current
    // state does nothing.
    m_header->setChecked(expanded);
}

QString NoteDetailDisclosure::headerText() const
{
    return m_header->text();
}

// A labelWidth of 0 or less leaves the label at its natural width; a positive one lines up the
// values of successive rows. The label stays at the top beside a value that wraps.
QWidget* NoteDetailDisclosure::row(const QString& label, const QString& value, int labelWidth, bool monospace)
{
    auto* widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* name = new QLabel(label, widget);
    name->setTextFormat(Qt::PlainText);
    styleSecondary(name, QFont::DemiBold);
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
    title->setTextFormat(Qt::PlainText);
    styleSecondary(title, QFont::DemiBold);
    layout->addWidget(title);
    QLabel* text = selectable(block.text, widget);
    text->setObjectName(QStringLiteral("textBlockBody"));
    text->setMargin(8);
    // Needed for the Window colour below to be painted at all, since a label does not fill its
    // background by default. The grey is nearly transparent, 20 of 255, so it suits light and dark
    // themes.
    text->setAutoFillBackground(true);
    QPalette shaded = text->palette();
    shaded.setColor(QPalette::Window, QColor(128, 128, 128, 20));
    text->setPalette(shaded);
    if (monospace)
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(text);
    return widget;
}

// Puts all pairs of a line into one rich-text label, with a dot between pairs but none before the
// first. Labels and values are escaped, so a value such as "a<b" appears as written and is not
// read as markup.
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
    // The section is captured by value: the rows are built at the first opening, when the caller's
    // section may be gone.
    return new NoteDetailDisclosure(section.header, section.symbol, false, [section, labelWidth](QVBoxLayout& content) {
        // Splits the rows around the blocks. With 5 rows, a value of 2 puts rows 0 and 1 above the
        // blocks and 2 to 4 below; 9 is cut to 5, and a negative value also puts all rows above.
        const qsizetype before = section.rowsBeforeBlocks < 0 ? section.rows.size()
                                                              : std::min(section.rowsBeforeBlocks, section.rows.size());
        for (qsizetype i = 0; i < before; ++i)
            content.addWidget(row(section.rows.at(i).label, section.rows.at(i).value, labelWidth));
        for (const DetailBlock& block : section.blocks)
            content.addWidget(textBlock(block, true));
        for (qsizetype i = before; i < section.rows.size(); ++i)
            content.addWidget(row(section.rows.at(i).label, section.rows.at(i).value, labelWidth));
    }, parent);
}

NoteDetailDisclosure* NoteDetailDisclosure::forPolishing(const PolishingLog& log, QWidget* parent)
{
    auto* disclosure = new NoteDetailDisclosure(log.headerText(), log.headerSymbol(), false,
        [lines = log.lines(), blocks = log.blocks()](QVBoxLayout& content) {
            for (const DetailLine& line : lines)
                content.addWidget(compactLine(line));
            for (const DetailBlock& block : blocks)
                content.addWidget(textBlock(block));
        }, parent);
    // The layout exists even while the section is closed, so the spacing set here applies to
    // content added later.
    disclosure->contentLayout()->setSpacing(8);
    return disclosure;
}

NoteDetailDisclosure* NoteDetailDisclosure::forDiary(const QStringList& lines, QWidget* parent)
{
    const DictionaryDiarySummary summary = DictionaryDiarySummary::fromLines(lines);
    // Starts open with an empty filler, which the handler skips. The content is therefore added
    // directly below, not on first opening.
    auto* disclosure = new NoteDetailDisclosure(L10n::text(QStringLiteral(L10N_MARK("词典日记"))),
                                                QStringLiteral("text.badge.plus"), true, {}, parent);
    disclosure->contentLayout()->setSpacing(8);
    QLabel* sentence = selectable(summary.statusText());
    sentence->setObjectName(QStringLiteral("diaryStatus"));
    // Exposes the state behind the colour as a property. Without attention, the empty colour makes
    // styleSecondary() fall back to the palette's dim shade.
    sentence->setProperty("attention", summary.needsAttention());
    styleSecondary(sentence, QFont::Medium,
                   summary.needsAttention() ? std::optional<QColor>(QColor(0xe6, 0x7e, 0x22)) : std::nullopt);
    disclosure->contentLayout()->addWidget(sentence);
    // An unrecognised correction has no rows, which leaves the status sentence alone in the
    // section.
    for (const auto& [label, value] : summary.rows())
        disclosure->contentLayout()->addWidget(row(label, value, 0));
    return disclosure;
}

NoteDetailDisclosure* NoteDetailDisclosure::forOriginal(const QString& original, QWidget* parent)
{
    // The text is copied into the filler, and its label is created only if the reader opens the
    // section.
    auto* disclosure = new NoteDetailDisclosure(L10n::text(QStringLiteral(L10N_MARK("查看 ASR 原文"))),
        QStringLiteral("waveform"), false, [original](QVBoxLayout& content) { content.addWidget(selectable(original)); }, parent);
    disclosure->contentLayout()->setContentsMargins(0, 6, 0, 0);
    return disclosure;
}
