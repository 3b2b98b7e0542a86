/*
 * Turns an answer into a column of labels and framed blocks and keeps it in step while the text
 * grows. setText parses the whole text again, keeps the leading views whose kind still fits,
 * deletes the rest and appends new ones, after which m_segments and m_views match index by index.
 * The number of copyable blocks is logged at the first show and then at each change of text.
 */
#include "chat/messages/ChatMessageContentView.h"

#include "chat/messages/ChatCopyableBlockView.h"
#include "chat/messages/ChatViewStyle.h"

#include <QLabel>
#include <QVBoxLayout>

ChatMessageContentView::ChatMessageContentView(ChatViewServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("chatMessageContent"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(9);
}

void ChatMessageContentView::setText(const QString& text)
{
    // The same text costs nothing, unless it produced no views, as a blank text does; that is
    // parsed again and still yields none.
    if (text == m_text && !m_views.isEmpty())
        return;
    // Taken before m_text is overwritten, as it decides about logging at the end.
    const bool changed = text != m_text;
    m_text = text;
    m_segments = ChatMessageSegmentParser::parse(text);
    // Streaming grows the last segment: views of the same kind are updated in place.
    qsizetype index = 0;
    // Growing from text to text and block updates view 0 and adds a view. If a segment changes its
    // kind, the loop stops there, and that view and those after it are rebuilt.
    for (; index < m_segments.size(); ++index) {
        const ChatMessageSegment& segment = m_segments.at(index);
        const bool isBlock = segment.kind == ChatMessageSegment::Kind::copyableBlock;
        QWidget* existing = index < m_views.size() ? m_views.at(index) : nullptr;
        if (auto* label = qobject_cast<QLabel*>(existing); label && !isBlock) {
            ChatViewStyle::setPlainText(label, segment.content);
            continue;
        }
        if (auto* block = qobject_cast<ChatCopyableBlockView*>(existing); block && isBlock) {
            // Blocks that are already complete stay untouched while a later segment grows.
            if (block->content() != segment.content || block->title() != ChatCopyableBlockView::blockTitle(segment.language))
                block->setBlock(segment.language, segment.content);
            continue;
        }
        break;
    }
    // Removed from the end, so the views before index keep their place in both the list and the
    // column.
    while (m_views.size() > index) {
        QWidget* view = m_views.takeLast();
        m_column->removeWidget(view);
        delete view;
    }
    for (; index < m_segments.size(); ++index) {
        const ChatMessageSegment& segment = m_segments.at(index);
        QWidget* view = nullptr;
        if (segment.kind == ChatMessageSegment::Kind::copyableBlock) {
            view = new ChatCopyableBlockView(m_services, segment.language, segment.content);
        } else {
            auto* label = ChatViewStyle::plainLabel(segment.content, ChatViewStyle::font(14, QFont::Medium),
                                                    ChatViewStyle::primary(this, 0.88), true);
            label->setObjectName(QStringLiteral("chatMessageText"));
            view = label;
        }
        m_column->addWidget(view);
        m_views.append(view);
    }
    // Text set before the first show is not logged here; showEvent does that once, which keeps
    // answers that are never shown out of the log.
    if (changed && m_shownOnce)
        logCopyableBlocks();
}

void ChatMessageContentView::retranslate()
{
    for (QWidget* view : std::as_const(m_views)) {
        // Labels hold the answer's own words, so only the blocks have anything to translate.
        if (auto* block = qobject_cast<ChatCopyableBlockView*>(view))
            block->retranslate();
    }
}

void ChatMessageContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    logCopyableBlocks();
}

void ChatMessageContentView::logCopyableBlocks() const
{
    const auto count = std::count_if(m_segments.begin(), m_segments.end(), [](const ChatMessageSegment& segment) {
        return segment.kind == ChatMessageSegment::Kind::copyableBlock;
    });
    if (count == 0)
        return;
    m_services.log(QStringLiteral("aiChatPanel messageBlocks copyable=%1 textLength=%2")
                       .arg(count)
                       .arg(ChatText::graphemeCount(m_text)));
}
