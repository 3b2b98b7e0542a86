/*
 * Shows one stored note in one of two layouts: a header over the answer's content for the
 * assistant role, the user bubble for other roles. build creates the widgets of one layout without
 * their text, and refresh fills them from m_note after a change of note, size or language.
 * m_isAssistant tells which layout exists; build sets it, and refresh relies on it, because the
 * pointers of the other layout are null.
 */
#include "chat/messages/ChatMessageBubble.h"

#include "chat/ChatAnswerText.h"
#include "chat/messages/ChatMessageContentView.h"
#include "chat/messages/ChatUserBubble.h"
#include "chat/messages/ChatViewStyle.h"
#include "chat/overlay/OverlayCopyButton.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "hud/BrandLogo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace {


QList<QUrl> screenshotURLs(const AssistantNote& note)
{
    QList<QUrl> urls;
    if (!ChatMessageBubble::shouldShowScreenshotPreview(note))
        return urls;
    for (const QString& path : note.resolvedScreenshotPaths())
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

} // namespace

ChatMessageBubble::ChatMessageBubble(ChatViewServices services, AssistantNote note, bool isZoomed,
                                     double availableWidth, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_note(std::move(note))
    , m_isZoomed(isZoomed)
    , m_availableWidth(availableWidth)
{
    setObjectName(QStringLiteral("chatMessageBubble"));
    build();
    refresh();
}

bool ChatMessageBubble::shouldShowScreenshotPreview(const AssistantNote& note)
{
    // A note without routing data shows its screenshots. Where routing data exists, it also has to
    // say that the image was included.
    return note.resolvedRole() == NoteRole::user && !note.resolvedScreenshotPaths().isEmpty()
        && (!note.assistantImageRouting || note.assistantImageRouting->includedImage);
}

QString ChatMessageBubble::formattedDate(const QDateTime& date, InterfaceLanguage language)
{
    // Language tags are turned into the underscore form of locale names, as en-US into en_US. The
    // date itself is shown in the time zone of the machine.
    const QLocale locale(toString(language).replace(u'-', u'_'));
    return locale.toString(date.toLocalTime(), QLocale::ShortFormat);
}

void ChatMessageBubble::build()
{
    m_isAssistant = m_note.resolvedRole() == NoteRole::assistant;
    auto* column = new QVBoxLayout(this);
    if (!m_isAssistant) {
        column->setContentsMargins(0, 0, 0, 0);
        m_user = new ChatUserBubble(m_services, {});
        column->addWidget(m_user);
        return;
    }
    column->setContentsMargins(2, 8, 2, 8);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* logo = new BrandLogo(false);
    logo->setFixedSize(16, 16);
    header->addWidget(logo);
    m_date = ChatViewStyle::plainLabel({}, ChatViewStyle::font(11, QFont::Medium), ChatViewStyle::secondary(this), false);
    m_date->setObjectName(QStringLiteral("chatMessageDate"));
    m_date->setWordWrap(false);
    header->addWidget(m_date);
    header->addStretch(1);
    m_answerCopy = new OverlayCopyButton({.help = QStringLiteral(L10N_MARK("复制回答")), .size = 26, .iconSize = 12},
                                         m_services.pasteboard, m_services.timers);
    header->addWidget(m_answerCopy);
    column->addLayout(header);
    m_content = new ChatMessageContentView(m_services);
    column->addWidget(m_content);
    m_deliverableCopy = ChatViewStyle::deliverableCopyButton(m_services);
    column->addWidget(m_deliverableCopy, 0, Qt::AlignLeft);
}

void ChatMessageBubble::setNote(const AssistantNote& note)
{
    // Compared with the layout that was built, not with the previous note's role, so a change from
    // user to system keeps the existing widgets.
    const bool roleChanged = (note.resolvedRole() == NoteRole::assistant) != m_isAssistant;
    m_note = note;
    if (roleChanged) {
        // Rare (a note rewritten under another role): start over.
        qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        // A widget that still has a layout does not accept another, so the old one has to go
        // before build installs its own.
        delete layout();
        // build fills the pointers of one layout only. Those of the other would otherwise point at
        // deleted widgets, and accessors such as content() would hand them out.
        m_content = nullptr;
        m_answerCopy = m_deliverableCopy = nullptr;
        m_date = nullptr;
        m_user = nullptr;
        build();
    }
    refresh();
}

void ChatMessageBubble::setSizing(bool isZoomed, double availableWidth)
{
    // Repeated calls with the same values end here, which spares the answer or the bubble a full
    // refresh.
    if (isZoomed == m_isZoomed && availableWidth == m_availableWidth)
        return;
    m_isZoomed = isZoomed;
    m_availableWidth = availableWidth;
    refresh();
}

void ChatMessageBubble::retranslate()
{
    refresh();
    // refresh does not reach the blocks, since setText returns early for a text it already shows,
    // so their titles and buttons are translated by this separate call.
    if (m_content)
        m_content->retranslate();
}

void ChatMessageBubble::refresh()
{
    // Has to return before the answer part: m_date, m_answerCopy and m_content are null in the
    // user layout.
    if (!m_isAssistant) {
        const QList<QUrl> urls = screenshotURLs(m_note);
        m_user->setLayoutValues({.text = m_note.text,
                                 .attachments = urls,
                                 .attachmentCount = int(urls.size()),
                                 .attachmentSize = 58,
                                 .isZoomed = m_isZoomed,
                                 .availableWidth = m_availableWidth});
        return;
    }
    ChatViewStyle::setPlainText(m_date, formattedDate(m_note.createdAt,
                                                      InterfaceLanguagePreferences::shared().resolvedLanguage()));
    // Our own stored answers (a failure, a reply draft's outcome) in the interface language.
    const QString shown = ChatAnswerText::displayed(m_note);
    // The copy button, the content and the deliverable button all work from the same string, so
    // what is copied agrees with what is read, even where displayed differs from the stored text.
    m_answerCopy->setText(shown);
    // Given again at each refresh because retranslate comes through here and the help has to
    // follow the language.
    m_answerCopy->setHelp(QStringLiteral(L10N_MARK("复制回答")));
    m_content->setText(shown);
    ChatViewStyle::showDeliverable(m_deliverableCopy, shown);
}
