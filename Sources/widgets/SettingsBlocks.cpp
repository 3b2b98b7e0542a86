/*
 * Builds the blocks of a settings page: a titled section with a content column, and a row that
 * pairs a title and subtitle with a control. The row sets the two side by side while they fit and
 * stacks them otherwise, deciding anew on each resize. It reports its minimum width as if stacked,
 * so a narrow page can reach the stacked form. The style helpers supply the shared fonts, the
 * detail text and a combo box width that fits the longest item.
 */
#include "widgets/SettingsBlocks.h"

#include "widgets/SymbolView.h"
#include "configuration/L10n.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

#include <algorithm>

namespace SettingsStyle {

namespace {
// Starts from the application's default font, so the family follows it.
QFont sized(int points, QFont::Weight weight)
{
    QFont font;
    font.setPointSize(points);
    font.setWeight(weight);
    return font;
}
} // namespace

QFont bodyFont() { return sized(14, QFont::Normal); }
QFont labelFont() { return sized(14, QFont::Medium); }
QFont detailFont() { return sized(12, QFont::Normal); }

QLabel* detailLabel(const QString& text, bool error, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(detailFont());
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    // Ordinary detail text takes the palette's placeholder colour and so looks muted; only errors
    // have a fixed red.
    palette.setColor(QPalette::WindowText, error ? QColor(255, 59, 48) : palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

// Measures the style's decoration on a trial box 1000 wide: an edit field of 960 leaves 1000 - 960
// + 2 = 42, so a widest item of 200 asks for 242. The minimum is computed once, so call this again
// after the items or the font change.
void fitToItems(QComboBox* menu)
{
    QStyleOptionComboBox option;
    option.initFrom(menu);
    option.editable = menu->isEditable();
    option.frame = menu->hasFrame();
    option.rect = QRect(0, 0, 1000, menu->sizeHint().height());
    // The box's frame and arrow, and the label's own inset of a pixel on each side.
    const int decoration = 1000 - menu->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, menu).width() + 2;
    int widest = 0;
    for (int i = 0; i < menu->count(); ++i)
        widest = std::max(widest, menu->fontMetrics().horizontalAdvance(menu->itemText(i)));
    menu->setMinimumWidth(std::max(menu->minimumSizeHint().width(), widest + decoration));
}

} // namespace SettingsStyle

SettingsSection::SettingsSection(const QString& title, const QString& symbol, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    QFont font;
    font.setPointSize(16);
    font.setWeight(QFont::Medium);
    if (!symbol.isEmpty()) {
        auto* image = new SymbolView(symbol, 18, this);
        image->setObjectName(QStringLiteral("sectionSymbol"));
        header->addWidget(image);
    }
    m_title = new QLabel(L10n::text(title), this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("sectionTitle"));
    m_title->setFont(font);
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    m_title->setPalette(palette);
    header->addWidget(m_title);
    header->addStretch(1);
    column->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);
    m_content = new QVBoxLayout;
    m_content->setSpacing(16);
    column->addLayout(m_content);
    // Meant for children without a font of their own; the title keeps the size and weight set
    // above.
    setFont(SettingsStyle::bodyFont());
}

SettingsPreferenceRow::SettingsPreferenceRow(const QString& title, const QString& subtitle, QWidget* control,
                                             QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsPreferenceRow"));
    auto* row = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_row = row;
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(28);
    auto* text = new QVBoxLayout;
    text->setSpacing(5);
    m_title = new QLabel(L10n::text(title), this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(SettingsStyle::labelFont());
    m_title->setWordWrap(true);
    m_subtitle = SettingsStyle::detailLabel(L10n::text(subtitle), false, this);
    text->addWidget(m_title);
    text->addWidget(m_subtitle);
    text->addStretch(1);
    row->addLayout(text, 1);
    auto* holder = new QWidget(this);
    m_holder = holder;
    // 300 points, or wider where a language's texts need it: the title and subtitle give way.
    holder->setMinimumWidth(controlWidth);
    holder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    // The holder becomes the control's parent and so its owner, which deletes it along with the
    // row.
    control->setParent(holder);
    control->setFont(SettingsStyle::bodyFont());
    holderLayout->addWidget(control, 0, Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(holder, 0, Qt::AlignTop | Qt::AlignLeft);
}

bool SettingsPreferenceRow::stacked() const
{
    return m_row->direction() == QBoxLayout::TopToBottom;
}

QSize SettingsPreferenceRow::minimumSizeHint() const
{
    // The stacked form's width either way: a minimum of texts and control side by side
    // would widen a narrow page until the row fits side by side, and scroll it sideways.
    QSize size = QWidget::minimumSizeHint();
    // With texts at most 120 wide and a control of 300, this reports 300 instead of 120 + 28 + 300
    // = 448. Once stacked, the layout's own minimum is used as it is.
    if (!stacked())
        size.setWidth(std::max({m_title->minimumSizeHint().width(), m_subtitle->minimumSizeHint().width(),
                                m_holder->sizeHint().expandedTo(m_holder->minimumSize()).width()}));
    return size;
}

void SettingsPreferenceRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The texts count as textWidth, or more if a label cannot get that narrow. With 200 for the
    // texts and 300 for the control the limit is 200 + 28 + 300 = 528: a width of 528 stays side
    // by side, 527 stacks. The 28 has to match the side-by-side spacing.
    const int texts = std::max({textWidth, m_title->minimumSizeHint().width(), m_subtitle->minimumSizeHint().width()});
    const bool fits = texts + 28 + m_holder->sizeHint().width() <= width();
    const QBoxLayout::Direction direction = fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Leaves the layout alone unless the form changes, since setting the direction sets off
    // another layout pass.
    if (m_row->direction() == direction)
        return;
    m_row->setDirection(direction);
    m_row->setSpacing(fits ? 28 : 10);
}
