/*
 * Shows an assistant answer while it is loading, streaming or failed: a header row, then either a
 * loading row or the answer, then a button that copies a finished piece found inside it. The
 * constructor creates the widgets once; after that refresh() sets their text and visibility from
 * m_text and m_state alone. setState() and retranslate() both go through refresh(), so a new
 * element needs its rule there and nowhere else. The copy buttons are fed from the stored m_text,
 * while the labels show displayedText().
 */
#include "chat/ChatTransientAssistantBubble.h"

#include "chat/ChatCopyableTextExtractor.h"
#include "chat/ChatLoadingDots.h"
#include "chat/ChatMessageContentView.h"
#include "chat/ChatMessageSegmentParser.h"
#include "chat/ChatViewStyle.h"
#include "chat/OverlayCopyButton.h"
#include "configuration/L10n.h"
#include "hud/HudSymbols.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The kind is fixed at construction, so a change of icon is made by hiding one Mark and showing
// another.
class Mark final : public QWidget {
public:
    enum class Kind { brand, warning };
    explicit Mark(Kind kind) : m_kind(kind)
    {
        setFixedSize(16, 16);
        if (kind == Kind::warning)
            setObjectName(QStringLiteral("chatWarningSign"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_kind == Kind::brand) {
            // With false as the last argument the mark is painted in its own blue and white, and
            // the colour passed here has no effect.
            ChatViewStyle::paintBrandMark(painter, QRectF(rect()), ChatViewStyle::primary(this, 0.84), false);
        } else {
            QColor orange(255, 149, 0);
            orange.setAlphaF(0.86f);
            HudSymbols::warningTriangle(painter, QRectF(rect()), 13, orange);
        }
    }

private:
    Kind m_kind;
};

} // namespace

// The arguments are moved into the members, so the body has to read m_services, not the emptied
// parameter. The children are created without a parent; adding them to the layouts gives them to
// this bubble, which then owns and deletes them.
ChatTransientAssistantBubble::ChatTransientAssistantBubble(ChatViewServices services, QString text, State state,
                                                           QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_text(std::move(text)), m_state(state)
{
    setObjectName(QStringLiteral("chatTransientAssistant"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 8, 2, 8);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new Mark(Mark::Kind::brand));
    // Starts empty because refresh() fills it, which lets a language change replace the caption
    // the same way.
    m_justNow = ChatViewStyle::plainLabel({}, ChatViewStyle::font(11, QFont::Medium), ChatViewStyle::secondary(this),
                                          false);
    // plainLabel() turns word wrap on; this short caption has to stay on one line.
    m_justNow->setWordWrap(false);
    header->addWidget(m_justNow);
    header->addStretch(1);
    auto* accessory = new QHBoxLayout;
    accessory->setSpacing(6);
    // At most two of these three show at once: the mark and the copy button while streaming, the
    // warning and the copy button on error, none while loading.
    m_accessoryMark = new Mark(Mark::Kind::brand);
    m_warning = new Mark(Mark::Kind::warning);
    // The icon is only painted, so assistive tools get its meaning from this name.
    m_warning->setAccessibleName(QStringLiteral("!"));
    m_headerCopy = new OverlayCopyButton({.help = QStringLiteral(L10N_MARK("复制回答")), .size = 26, .iconSize = 12},
                                         m_services.pasteboard, m_services.timers);
    accessory->addWidget(m_accessoryMark);
    accessory->addWidget(m_warning);
    accessory->addWidget(m_headerCopy);
    header->addLayout(accessory);
    column->addLayout(header);

    m_loadingRow = new QWidget;
    auto* loading = new QHBoxLayout(m_loadingRow);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(8);
    m_dots = new ChatLoadingDots(m_services.mainTimers());
    loading->addWidget(m_dots);
    m_progress = ChatViewStyle::plainLabel({}, ChatViewStyle::font(12, QFont::Normal), ChatViewStyle::secondary(this),
                                           false);
    m_progress->setObjectName(QStringLiteral("chatTransientProgress"));
    loading->addWidget(m_progress, 1);
    column->addWidget(m_loadingRow);

    m_content = new ChatMessageContentView(m_services);
    column->addWidget(m_content);

    m_deliverableCopy = new OverlayCopyButton({.help = QStringLiteral(L10N_MARK("复制成品内容")),
                                               .title = QStringLiteral(L10N_MARK("复制成品")),
                                               .size = 28,
                                               .iconSize = 12},
                                              m_services.pasteboard, m_services.timers);
    // The width is fixed to the wider of the two captions plus 35 pixels, so either one fits:
    // captions of 44 and 33 pixels give 35 + 44 = 79.
    const QFont titleFont = ChatViewStyle::font(11, QFont::DemiBold);
    m_deliverableCopy->setFixedWidth(
        35 + std::max(QFontMetrics(titleFont).horizontalAdvance(L10n::text(QStringLiteral(L10N_MARK("复制成品")))),
                      QFontMetrics(titleFont).horizontalAdvance(L10n::text(QStringLiteral(L10N_MARK("已复制"))))));
    column->addWidget(m_deliverableCopy, 0, Qt::AlignLeft);
    // Has to stay last, since refresh() uses the child pointers assigned above.
    refresh();
}

// Repeating the same text and state costs nothing; a change in either one refreshes the whole
// bubble.
void ChatTransientAssistantBubble::setState(const QString& text, State state)
{
    if (text == m_text && state == m_state)
        return;
    m_text = text;
    m_state = state;
    refresh();
}

void ChatTransientAssistantBubble::retranslate()
{
    // Runs first so that m_content already holds the text in the new language when it is told to
    // retranslate.
    refresh();
    m_content->retranslate();
}

QString ChatTransientAssistantBubble::displayedText() const
{
    // Streamed text is shown exactly as stored. In other states it goes through L10n::message() at
    // display time, and m_text keeps the untranslated form so that a later language change can
    // start from it.
    return m_state == State::streaming ? m_text : L10n::message(m_text);
}

void ChatTransientAssistantBubble::refresh()
{
    ChatViewStyle::setPlainText(m_justNow, L10n::text(QStringLiteral(L10N_MARK("刚刚"))));
    const bool loading = m_state == State::loading;
    m_loadingRow->setVisible(loading);
    m_content->setVisible(!loading);
    // Only the part that is visible receives the text; the hidden one keeps its old text until the
    // state brings it back.
    if (loading)
        ChatViewStyle::setPlainText(m_progress, displayedText());
    else
        m_content->setText(displayedText());

    m_accessoryMark->setVisible(m_state == State::streaming);
    m_warning->setVisible(m_state == State::error);
    m_headerCopy->setVisible(!loading);
    m_headerCopy->setText(m_text);
    m_headerCopy->setHelp(m_state == State::error ? QStringLiteral(L10N_MARK("复制错误信息"))
                                                  : QStringLiteral(L10N_MARK("复制回答")));

    // Both decided on the untranslated text.
    std::optional<QString> deliverable;
    // A copyable block comes with a copy button of its own, so the extra button is for replies
    // without one. While loading there is no answer to search.
    if (!loading && !ChatMessageSegmentParser::containsCopyableBlock(m_text))
        deliverable = ChatCopyableTextExtractor::extract(m_text);
    // Without a result the button is given an empty string, so it does not hold on to the piece
    // from an earlier text while hidden.
    m_deliverableCopy->setText(deliverable.value_or(QString()));
    m_deliverableCopy->setVisible(deliverable.has_value());
}
