/*
 * Lays out a message as a copy button followed by a frame with thumbnails above text, pushed to
 * the end of the row by a stretch. The constructor builds the widgets and hands its values to
 * setLayoutValues(), which later updates use as well: it stores them, renews the thumbnails if
 * needed and applies the width. That width runs from targetWidth(), which measures the text,
 * through the pure rule in preferredWidth() to a fixed width on the content widget. Hovering only
 * switches the copy button.
 */
#include "chat/messages/ChatUserBubble.h"

#include "chat/messages/ChatAttachmentThumbnail.h"
#include "chat/messages/ChatMessageSegmentParser.h"
#include "chat/messages/ChatViewStyle.h"
#include "chat/overlay/OverlayCopyButton.h"
#include "configuration/L10n.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The tinted, outlined bubble around the text and images.
class BubbleFrame final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ChatViewStyle::accent(this, 0.18), 1));
        painter.setBrush(ChatViewStyle::accent(this, 0.10));
        // A pen of width 1 is centred on its path, so the inset of half a pixel keeps the whole
        // outline inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

// Used both by the label and by the width measurement; if the two differed, the computed width
// would no longer fit the text.
QFont messageFont()
{
    return ChatViewStyle::font(14, QFont::Medium);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Any of the breaks a text view wraps at: LF, CR, U+2028 and U+2029.
bool hasLineBreak(const QString& text)
{
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

} // namespace

// Width of the copy control's slot and the bubble together. The 28 is the frame's padding, 14 on
// each side. Text of 200.3 in 600 available, not zoomed and without images, gives 201 + 28 = 229,
// under the limit of 568, so 261 with the slot. An inner line break takes the full limit instead,
// giving 600; zoomed, the usable width is 450 and the limit 418.
double ChatUserBubble::preferredWidth(double textWidth, bool hasInnerLineBreak, int attachmentCount,
                                      double attachmentSize, bool isZoomed, double availableWidth)
{
    const double textBubble = std::ceil(textWidth) + 28;
    double natural = std::max(54.0, textBubble);
    // Three images of 80 need 240 + 16 + 28 = 284. The 8 has to match the spacing of the thumbnail
    // row.
    if (attachmentCount >= 1)
        natural = std::max(natural, attachmentCount * attachmentSize + (attachmentCount - 1) * 8 + 28);
    const double usable = isZoomed ? std::floor(availableWidth * 0.75) : availableWidth;
    const double limit = std::max(usable - 32, 54.0);
    const double content = hasInnerLineBreak ? limit : std::min(limit, natural);
    // The limit never drops below 54, so a narrow row could overflow without this: usable 70 gives
    // 54 + 32 = 86, cut back to 70.
    return std::min(content + 32, usable);
}

ChatUserBubble::ChatUserBubble(ChatViewServices services, Layout layout, QWidget* parent)
    : QWidget(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("chatUserBubble"));
    setAttribute(Qt::WA_Hover);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addStretch(1);

    m_content = new QWidget;
    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_copy = new OverlayCopyButton({.help = QStringLiteral(L10N_MARK("复制消息")), .size = 26, .iconSize = 12},
                                   m_services.pasteboard, m_services.timers);
    // Its place is kept while hidden: the control comes and goes without moving the bubble.
    QSizePolicy keepPlace = m_copy->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_copy->setSizePolicy(keepPlace);
    row->addWidget(m_copy, 0, Qt::AlignVCenter);

    m_bubble = new BubbleFrame;
    m_bubble->setObjectName(QStringLiteral("chatUserBubbleFrame"));
    auto* column = new QVBoxLayout(m_bubble);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    m_thumbnailRow = new QWidget;
    auto* thumbnails = new QHBoxLayout(m_thumbnailRow);
    thumbnails->setContentsMargins(0, 0, 0, 0);
    thumbnails->setSpacing(8);
    // The leading stretch pushes the images to the end of the row; rebuildThumbnails() adds them
    // after it.
    thumbnails->addStretch(1);
    column->addWidget(m_thumbnailRow);
    m_text = ChatViewStyle::plainLabel({}, messageFont(), ChatViewStyle::primary(this, 0.88), true);
    m_text->setObjectName(QStringLiteral("chatUserText"));
    column->addWidget(m_text);
    row->addWidget(m_bubble, 1);
    outer->addWidget(m_content);
    setHovered(false);
    setLayoutValues(std::move(layout));
}

void ChatUserBubble::setLayoutValues(Layout layout)
{
    // Both comparisons need the old values, so they come before m_layout is replaced.
    const bool sizeChanged = layout.availableWidth != m_layout.availableWidth || layout.isZoomed != m_layout.isZoomed;
    // The empty check makes the first call go through even without attachments, which is what
    // hides the empty row.
    const bool imagesChanged = layout.attachments != m_layout.attachments || m_thumbnails.isEmpty();
    m_layout = std::move(layout);
    ChatViewStyle::setPlainText(m_text, m_layout.text);
    m_copy->setText(m_layout.text);
    if (imagesChanged)
        rebuildThumbnails();
    // The width is applied every time, as the text may have changed; the flag only decides about
    // the log line.
    applyWidth(sizeChanged && isVisible());
}

void ChatUserBubble::rebuildThumbnails()
{
    // Deleting a widget also takes it out of its layout, so the stretch is left as the row's only
    // item.
    for (ChatAttachmentThumbnail* thumbnail : std::as_const(m_thumbnails))
        delete thumbnail;
    m_thumbnails.clear();
    auto* row = static_cast<QHBoxLayout*>(m_thumbnailRow->layout());
    for (const QUrl& url : std::as_const(m_layout.attachments)) {
        auto* thumbnail = new ChatAttachmentThumbnail(url, m_layout.attachmentSize, false, m_services.openImage);
        row->addWidget(thumbnail);
        m_thumbnails.append(thumbnail);
    }
    m_thumbnailRow->setVisible(!m_thumbnails.isEmpty());
}

// No value while the available width is not known to be positive; applyWidth() then leaves the
// content unconstrained.
std::optional<double> ChatUserBubble::targetWidth() const
{
    if (m_layout.availableWidth <= 0)
        return std::nullopt;
    // Trimmed first so that blanks or breaks at the ends do not widen the bubble: "hi\n" is
    // measured as "hi" and has no inner break.
    const QString normalized = ChatText::trimmed(m_layout.text);
    const double textWidth = QFontMetricsF(messageFont()).horizontalAdvance(normalized);
    return preferredWidth(textWidth, hasLineBreak(normalized), m_layout.attachmentCount, m_layout.attachmentSize,
                          m_layout.isZoomed, m_layout.availableWidth);
}

void ChatUserBubble::applyWidth(bool log)
{
    const std::optional<double> width = targetWidth();
    if (!width) {
        // Undoes an earlier setFixedWidth(), which sets the minimum and the maximum alike.
        m_content->setMinimumWidth(0);
        m_content->setMaximumWidth(QWIDGETSIZE_MAX);
        return;
    }
    // The copy control's slot (26) and spacing (6) are the 32 of the rule.
    m_content->setFixedWidth(int(std::floor(*width)));
    if (log && m_layout.attachmentCount > 0) {
        m_services.log(QStringLiteral("aiChatPanel userBubbleLayout attachments=%1 available=%2 target=%3 zoomed=%4 "
                                      "textLength=%5 hasInnerNewline=%6")
                           .arg(m_layout.attachmentCount)
                           .arg(QString::asprintf("%.1f", m_layout.availableWidth))
                           .arg(QString::asprintf("%.1f", *width))
                           .arg(boolText(m_layout.isZoomed))
                           .arg(ChatText::graphemeCount(m_layout.text))
                           .arg(boolText(hasLineBreak(ChatText::trimmed(m_layout.text)))));
    }
}

void ChatUserBubble::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Values set while hidden had their width applied without a log line, so it is written on
    // showing.
    applyWidth(true);
}

void ChatUserBubble::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void ChatUserBubble::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

void ChatUserBubble::setHovered(bool hovered)
{
    m_hovered = hovered;
    // Invisible, unclickable and unannounced until the pointer is over the message.
    m_copy->setVisible(hovered);
}
