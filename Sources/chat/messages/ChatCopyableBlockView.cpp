/*
 * Shows one block of an answer as a framed panel, with a title and a copy button above selectable
 * monospaced text. Content enters through setBlock(), from the constructor as well as for later
 * updates; it feeds the button and the label, then has retranslate() set the title. The language
 * tag is stored rather than the title, so the title can be rebuilt after a language change. The
 * layout and paintEvent() share headerHeight, which keeps the painted divider under the header.
 */
#include "chat/messages/ChatCopyableBlockView.h"

#include "chat/messages/ChatMessageSegmentParser.h"
#include "chat/messages/ChatViewStyle.h"
#include "chat/overlay/OverlayCopyButton.h"
#include "configuration/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

ChatCopyableBlockView::ChatCopyableBlockView(const ChatViewServices& services, std::optional<QString> language,
                                             QString content, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("chatCopyableBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header row and the divider under it are drawn by the block itself: a panel of 40
    // answers holds many blocks, and every widget costs at its first show.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 5, 0);
    row->setSpacing(8);
    m_title = ChatViewStyle::plainLabel({}, ChatViewStyle::font(10, QFont::DemiBold), ChatViewStyle::secondary(this),
                                        false);
    m_title->setObjectName(QStringLiteral("chatBlockTitle"));
    m_title->setWordWrap(false);
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Sets the height of the header row: the 24-pixel button fits within these 30, so the row ends
    // where paintEvent() expects it.
    m_title->setFixedHeight(headerHeight);
    row->addWidget(m_title);
    row->addStretch(1);
    m_copy = new OverlayCopyButton({.help = QStringLiteral(L10N_MARK("复制这段内容")), .size = 24, .iconSize = 11},
                                   services.pasteboard, services.timers);
    row->addWidget(m_copy);
    column->addLayout(row);
    // Keeps the pixel row at y = 30 free for the divider, which would otherwise run through the
    // text label's area.
    column->addSpacing(1);

    // The true inside font() asks for the fixed-width face; the last one lets the reader select
    // part of the text with the mouse.
    m_text = ChatViewStyle::plainLabel({}, ChatViewStyle::font(13, QFont::Medium, true), ChatViewStyle::primary(this, 0.86),
                                       true);
    m_text->setObjectName(QStringLiteral("chatBlockContent"));
    m_text->setContentsMargins(10, 9, 10, 9);
    column->addWidget(m_text);
    // Has to come after the three child widgets exist, since setBlock() writes to each of them.
    setBlock(std::move(language), std::move(content));
}

QString ChatCopyableBlockView::blockTitle(const std::optional<QString>& language)
{
    // A missing tag and a blank one both end up empty here. Case and outer spaces do not matter: "
    // Bash " is compared as "bash" and gets the command title, while "cpp" falls through to "CPP".
    const QString key = ChatText::trimmed(language.value_or(QString())).toLower();
    if (key.isEmpty() || key == u"text" || key == u"plaintext" || key == u"plain")
        return QStringLiteral(L10N_MARK("可复制内容"));
    if (key == u"sh" || key == u"shell" || key == u"bash" || key == u"zsh")
        return QStringLiteral(L10N_MARK("命令"));
    if (key == u"json")
        return QStringLiteral("JSON");
    return key.toUpper();
}

void ChatCopyableBlockView::setBlock(std::optional<QString> language, QString content)
{
    m_language = std::move(language);
    m_content = std::move(content);
    // Reads the member, because the parameter was emptied by the move above.
    m_copy->setText(m_content);
    ChatViewStyle::setPlainText(m_text, m_content);
    // Builds the title from m_language, so the tag has to be stored before this call.
    retranslate();
}

QString ChatCopyableBlockView::title() const
{
    return m_title->text();
}

void ChatCopyableBlockView::retranslate()
{
    ChatViewStyle::setPlainText(m_title, L10n::text(blockTitle(m_language)));
    m_copy->setHelp(QStringLiteral(L10N_MARK("复制这段内容")));
}

void ChatCopyableBlockView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel so that the one-pixel frame falls on whole pixels and is not cut at
    // the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(ChatViewStyle::primary(this, 0.10), 1));
    painter.setBrush(ChatViewStyle::primary(this, 0.045));
    painter.drawRoundedRect(box, 8, 8);
    // Painted after the panel so that it lies on top of its fill; whole-number coordinates keep it
    // sharp despite antialiasing.
    painter.fillRect(QRect(0, headerHeight, width(), 1), ChatViewStyle::primary(this, 0.08));
}
