/*
 * Builds its widgets once and afterwards changes only what they show. The constructor lays out
 * header, loading row, content view and copy button, then calls refresh(), which derives
 * visibility and texts from the stored text and state. setState() and retranslate() end up in the
 * same function, so a new state-dependent detail belongs there. The loading row and the content
 * view are never meant to show together.
 */
#include "chat/messages/ChatTransientAssistantBubble.h"

#include "chat/messages/ChatLoadingDots.h"
#include "chat/messages/ChatMessageContentView.h"
#include "chat/messages/ChatViewStyle.h"
#include "chat/overlay/OverlayCopyButton.h"
#include "chat/ChatAnswerText.h"
#include "configuration/L10n.h"
#include "hud/BrandLogo.h"
#include "hud/HudSymbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The orange warning sign of a failed request.
class WarningSign final : public QWidget {
public:
    WarningSign()
    {
        setFixedSize(16, 16);
        setObjectName(QStringLiteral("chatWarningSign"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor orange(255, 149, 0);
        orange.setAlphaF(0.86f);
        HudSymbols::warningTriangle(painter, QRectF(rect()), 13, orange);
    }
};

// Returned without a parent; the bubble takes it over once the layout holding it is attached, and
// deletes it from then on.
QWidget* brandLogo()
{
    auto* logo = new BrandLogo(false);
    logo->setFixedSize(16, 16);
    return logo;
}

} // namespace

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
    header->addWidget(brandLogo());
    // Created empty, since refresh() fills in the words and does so again after a language change.
    m_justNow = ChatViewStyle::plainLabel({}, ChatViewStyle::font(11, QFont::Medium), ChatViewStyle::secondary(this),
                                          false);
    m_justNow->setWordWrap(false);
    header->addWidget(m_justNow);
    header->addStretch(1);
    auto* accessory = new QHBoxLayout;
    accessory->setSpacing(6);
    m_accessoryMark = brandLogo();
    m_warning = new WarningSign;
    m_warning->setAccessibleName(QStringLiteral("!"));
    m_headerCopy = new OverlayCopyButton({.help = QStringLiteral(L10N_MARK("复制回答")), .size = 26, .iconSize = 12},
                                         m_services.pasteboard, m_services.timers);
    accessory->addWidget(m_accessoryMark);
    accessory->addWidget(m_warning);
    accessory->addWidget(m_headerCopy);
    header->addLayout(accessory);
    // Joining the header to the column gives its widgets, and those of the nested accessory row,
    // the bubble as parent.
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

    m_deliverableCopy = ChatViewStyle::deliverableCopyButton(m_services);
    column->addWidget(m_deliverableCopy, 0, Qt::AlignLeft);
    // Has to come last: it touches the widgets made above, and showing one that has no parent yet
    // would open it as a window of its own.
    refresh();
}

// Compares both values, so the same text with a new state still refreshes, while a repeated call
// costs nothing.
void ChatTransientAssistantBubble::setState(const QString& text, State state)
{
    if (text == m_text && state == m_state)
        return;
    m_text = text;
    m_state = state;
    refresh();
}

// Cannot go through setState(), which would return early on unchanged values. The content view
// first gets its text in the new language, then renews its own wording.
void ChatTransientAssistantBubble::retranslate()
{
    refresh();
    m_content->retranslate();
}

QString ChatTransientAssistantBubble::displayedText() const
{
    // A streamed answer is the model's; a reply draft's preview keeps the draft as written.
    return m_state == State::streaming ? ChatAnswerText::displayedStream(m_text) : L10n::message(m_text);
}

void ChatTransientAssistantBubble::refresh()
{
    ChatViewStyle::setPlainText(m_justNow, L10n::text(QStringLiteral(L10N_MARK("刚刚"))));
    const bool loading = m_state == State::loading;
    m_loadingRow->setVisible(loading);
    m_content->setVisible(!loading);
    // Only the part on view gets the text; the hidden one keeps its former text until the state
    // brings it back.
    if (loading)
        ChatViewStyle::setPlainText(m_progress, displayedText());
    else
        m_content->setText(displayedText());

    // At most one of the two marks shows: the logo while streaming, the sign on an error, neither
    // while loading.
    m_accessoryMark->setVisible(m_state == State::streaming);
    m_warning->setVisible(m_state == State::error);
    m_headerCopy->setVisible(!loading);
    // Copies the stored text as it stands, not the result of displayedText().
    m_headerCopy->setText(m_text);
    m_headerCopy->setHelp(m_state == State::error ? QStringLiteral(L10N_MARK("复制错误信息"))
                                                  : QStringLiteral(L10N_MARK("复制回答")));

    // While loading, the stored text is only progress wording, so no text is offered as a
    // deliverable.
    ChatViewStyle::showDeliverable(m_deliverableCopy, loading ? std::nullopt : std::optional<QString>(m_text));
}
