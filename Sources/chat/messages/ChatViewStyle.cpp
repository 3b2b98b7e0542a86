/*
 * Builds the shared look of the chat views: fonts, palette colours with an opacity, labels that
 * treat their text as plain, and the copy button placed under an answer. The colour helpers all go
 * through one opacity function, and a label gets its text through the same setter that later
 * updates it. The copy button is made once by one function and then filled, shown or hidden for
 * each answer by another. Two methods of the services struct also live here and choose between an
 * injected object and the program-wide one.
 */
#include "chat/messages/ChatViewServices.h"
#include "chat/messages/ChatViewStyle.h"

#include "chat/messages/ChatCopyableTextExtractor.h"
#include "chat/messages/ChatMessageSegmentParser.h"
#include "chat/messages/ChatTextLabel.h"
#include "chat/overlay/OverlayCopyButton.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "platform/MainTimers.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>

MainTimers& ChatViewServices::mainTimers() const
{
    return timers ? *timers : MainTimers::eventLoop();
}

void ChatViewServices::log(const QString& line) const
{
    (logger ? *logger : AppLogger::shared()).log([&] { return line; });
}

namespace ChatViewStyle {

QFont font(int pixelSize, QFont::Weight weight, bool monospaced)
{
    // Looked up once: asking the font database on every block is slow.
    static const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont result = monospaced ? fixed : QFont();
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    return result;
}

namespace {

QColor withOpacity(QColor colour, double opacity)
{
    // Multiplies the alpha the palette colour already has: alpha 0.5 at opacity 0.5 ends at 0.25.
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

} // namespace

QColor primary(const QWidget* widget, double opacity)
{
    return withOpacity(widget->palette().color(QPalette::WindowText), opacity);
}

QColor secondary(const QWidget* widget, double opacity)
{
    return withOpacity(widget->palette().color(QPalette::PlaceholderText), opacity);
}

QColor accent(const QWidget* widget, double opacity)
{
    return withOpacity(widget->palette().color(QPalette::Highlight), opacity);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, bool selectable, QWidget* parent)
{
    QLabel* label = selectable ? new ChatTextLabel(parent) : new QLabel(parent);
    // Answers, prompts and file names come from outside: a rich-text label would load
    // `<img src=…>` from disk and follow links.
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setPlainText(label, text);
    return label;
}

void setPlainText(QLabel* label, const QString& text)
{
    // A fresh QLabel holds an empty text, so an empty string returns here and leaves the
    // accessible name unset.
    if (label->text() == text)
        return;
    label->setText(text);
    label->setAccessibleName(text);
}

OverlayCopyButton* deliverableCopyButton(const ChatViewServices& services)
{
    const QString title = QStringLiteral(L10N_MARK("复制成品"));
    auto* button = new OverlayCopyButton(
        {.help = QStringLiteral(L10N_MARK("复制成品内容")), .title = title, .size = 28, .iconSize = 12},
        services.pasteboard, services.timers);
    // Wide enough for the title and for its "已复制" feedback.
    const QFontMetrics metrics(font(11, QFont::DemiBold));
    // 8 left, 12 icon, 5 gap and 10 right make 35, so a title 44 wide gives 79. The first three
    // must match paintFace(), which starts the text at 8 + iconSize + 5 = 25, and the font must
    // match its 11 px demi-bold.
    button->setFixedWidth(8 + 12 + 5 + 10
                          + std::max(metrics.horizontalAdvance(L10n::text(title)),
                                     metrics.horizontalAdvance(L10n::text(QStringLiteral(L10N_MARK("已复制"))))));
    return button;
}

void showDeliverable(OverlayCopyButton* button, const std::optional<QString>& answer)
{
    std::optional<QString> deliverable;
    // The parser first; the extractor only for an answer without blocks.
    if (answer && !ChatMessageSegmentParser::containsCopyableBlock(*answer))
        deliverable = ChatCopyableTextExtractor::extract(*answer);
    // Hiding also empties the text, so copy() on the hidden button has nothing to write.
    button->setText(deliverable.value_or(QString()));
    button->setHelp(QStringLiteral(L10N_MARK("复制成品内容")));
    button->setVisible(deliverable.has_value());
}

} // namespace ChatViewStyle
