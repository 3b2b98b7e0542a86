#include "ChatViewsFixture.h"

#include "chat/ChatAttachmentThumbnail.h"
#include "chat/ChatCopyableBlockView.h"
#include "chat/ChatLauncherTab.h"
#include "chat/ChatLoadingDots.h"
#include "chat/ChatMessageBubble.h"
#include "chat/ChatMessageContentView.h"
#include "chat/ChatPanelView.h"
#include "chat/ChatScrollPositionObserver.h"
#include "chat/ChatTransientAssistantBubble.h"
#include "chat/ChatUserBubble.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "hud/PanelActionControl.h"

#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeZone>

namespace {

using ms = std::chrono::milliseconds;

// What an answer's content shows: "text" for a text segment, "[title] content" for a block.
QStringList shown(const ChatMessageContentView* content)
{
    QStringList items;
    for (QWidget* view : content->segmentViews()) {
        if (auto* block = qobject_cast<ChatCopyableBlockView*>(view)) {
            items.append(QStringLiteral("[%1] %2").arg(block->title(), block->content()));
            EXPECT_EQ(block->copyButton()->control()->accessibleName().toStdString(), "复制这段内容");
        } else if (auto* label = qobject_cast<QLabel*>(view)) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_EQ(label->accessibleName(), label->text());
            items.append(label->text());
        }
    }
    return items;
}

class ChatViews : public ChatViewsFixture {};

TEST_F(ChatViews, AssistantNotesShowTextBlocksAndTheRightCopyButtons)
{
    struct Case {
        const char* text;
        QStringList shows;
        // The "复制成品" button's text, none when it is not shown.
        const char* deliverable;
    };
    const Case cases[] = {
        {"Run:\n```bash\nls\n```", {QStringLiteral("Run:"), QStringLiteral("[命令] ls")}, nullptr},
        {"可以这样回复：好的，明天见。", {QStringLiteral("可以这样回复：好的，明天见。")}, "好的，明天见。"},
        {"建议回复：好的", {QStringLiteral("建议回复："), QStringLiteral("[可复制内容] 好的")}, nullptr},
        {"Just some prose, nothing to copy.", {QStringLiteral("Just some prose, nothing to copy.")}, nullptr},
        {"```Json\n{}\n```\n```Py\nx=1\n```\n```\nplain\n```\n```Plain\np\n```\n```Shell\nls\n```",
         {QStringLiteral("[JSON] {}"), QStringLiteral("[PY] x=1"), QStringLiteral("[可复制内容] plain"),
          QStringLiteral("[可复制内容] p"), QStringLiteral("[命令] ls")},
         nullptr},
        // Markup from the model is shown as the characters it is made of.
        {"<b>x</b><img src=\"file:///tmp/x.png\">", {QStringLiteral("<b>x</b><img src=\"file:///tmp/x.png\">")}, nullptr},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(text.toStdString());
        ChatMessageBubble bubble(services(), note(NoteRole::assistant, text), false, 360);
        bubble.resize(400, 600);
        bubble.show();
        EXPECT_FALSE(bubble.grab().isNull());
        ASSERT_TRUE(bubble.content());
        EXPECT_EQ(shown(bubble.content()).join(u'|').toStdString(), c.shows.join(u'|').toStdString());
        ASSERT_TRUE(bubble.answerCopyButton());
        EXPECT_TRUE(bubble.answerCopyButton()->isVisible());
        EXPECT_EQ(bubble.answerCopyButton()->control()->accessibleName().toStdString(), "复制回答");
        EXPECT_EQ(bubble.deliverableCopyButton()->isVisible(), c.deliverable != nullptr);
        if (c.deliverable)
            EXPECT_EQ(copyThrough(bubble.deliverableCopyButton()).toStdString(), c.deliverable);
        EXPECT_EQ(copyThrough(bubble.answerCopyButton()).toStdString(), text.trimmed().toStdString());
    }
}

TEST_F(ChatViews, CopyableBlocksAreLoggedWhenShownAndWhenTheirTextChangesOnly)
{
    ChatMessageContentView content(services());
    const QString two = QStringLiteral("```sh\nls\n```\n\ngit status");
    content.setText(two);
    EXPECT_TRUE(logLines(QStringLiteral("aiChatPanel messageBlocks")).isEmpty()) << "not shown yet";
    content.show();
    const QString expected = QStringLiteral("aiChatPanel messageBlocks copyable=2 textLength=%1").arg(two.size());
    EXPECT_EQ(logLines(QStringLiteral("aiChatPanel messageBlocks")), QStringList {expected});
    content.setText(two);
    content.retranslate();
    content.hide();
    content.show();
    EXPECT_EQ(logLines(QStringLiteral("aiChatPanel messageBlocks")).size(), 1) << "no change, no line";
    content.setText(two + QStringLiteral("\n\nmore prose"));
    EXPECT_EQ(logLines(QStringLiteral("aiChatPanel messageBlocks")).size(), 2);
    content.setText(QStringLiteral("prose only"));
    EXPECT_EQ(logLines(QStringLiteral("aiChatPanel messageBlocks")).size(), 2) << "no block, no line";
}

TEST_F(ChatViews, UserNotesShowTheirScreenshotsOnlyWhenTheImageWasSent)
{
    const QString first = root.orvaneFolder() + QStringLiteral("/one.png");
    const QString second = root.orvaneFolder() + QStringLiteral("/two.png");
    ASSERT_TRUE(QDir().mkpath(root.orvaneFolder()));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(first));
    struct Case {
        const char* name;
        NoteRole role;
        std::optional<bool> includedImage;
        int thumbnails;
    };
    const Case cases[] = {
        {"user, no routing record", NoteRole::user, std::nullopt, 2},
        {"user, image sent", NoteRole::user, true, 2},
        {"user, image left out", NoteRole::user, false, 0},
        {"system", NoteRole::system, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssistantNote request = note(c.role, QStringLiteral("what is this?"));
        request.screenshotPaths = {first, second};
        if (c.includedImage) {
            AssistantImageRoutingSnapshot routing;
            routing.includedImage = *c.includedImage;
            request.assistantImageRouting = routing;
        }
        ChatMessageBubble bubble(services(), request, false, 360);
        bubble.show();
        EXPECT_FALSE(bubble.grab().isNull());
        ASSERT_TRUE(bubble.userBubble());
        EXPECT_FALSE(bubble.content());
        EXPECT_EQ(bubble.userBubble()->textLabel()->text(), QStringLiteral("what is this?"));
        EXPECT_EQ(bubble.userBubble()->textLabel()->textFormat(), Qt::PlainText);
        const QList<ChatAttachmentThumbnail*> thumbnails = bubble.userBubble()->thumbnails();
        ASSERT_EQ(thumbnails.size(), c.thumbnails);
        if (c.thumbnails == 2) {
            EXPECT_TRUE(thumbnails[0]->showsImage());
            // A file that is gone shows the placeholder and still asks for the preview.
            EXPECT_FALSE(thumbnails[1]->showsImage());
            openedImages.clear();
            QTest::mouseClick(thumbnails[1], Qt::LeftButton, {}, QPoint(20, 20));
            EXPECT_EQ(openedImages, QList<QUrl> {QUrl::fromLocalFile(second)});
        }
    }
}

TEST_F(ChatViews, UserBubbleWidthFollowsItsTextAndImages)
{
    struct Case {
        const char* name;
        double textWidth;
        bool innerLineBreak;
        int attachments;
        double attachmentSize;
        bool zoomed;
        double available;
        double width;
    };
    const Case cases[] = {
        {"one line of 100", 100, false, 0, 58, false, 360, 160},
        {"short text, two images", 10, false, 2, 54, false, 360, 176},
        {"long line stops at the usable width", 900, false, 0, 58, false, 360, 360},
        {"inner line break takes the usable width", 10, true, 0, 58, false, 360, 360},
        {"zoomed: three quarters at most", 900, false, 0, 58, true, 360, 270},
        {"zoomed, inner break", 10, true, 0, 58, true, 361, 270},
        {"four images keep their row", 10, false, 4, 54, false, 360, 300},
        {"very narrow: 54 of content, cut to the width", 10, false, 0, 58, false, 80, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(ChatUserBubble::preferredWidth(c.textWidth, c.innerLineBreak, c.attachments, c.attachmentSize,
                                                        c.zoomed, c.available),
                         c.width);
    }
    // A trailing line break is not inner; no width imposed at 0.
    ChatUserBubble word(services(), {.text = QStringLiteral("word\n"), .availableWidth = 360});
    ChatUserBubble same(services(), {.text = QStringLiteral("word"), .availableWidth = 360});
    EXPECT_EQ(word.targetWidth(), same.targetWidth());
    EXPECT_LT(*same.targetWidth(), 360);
    EXPECT_FALSE(ChatUserBubble(services(), {.text = QStringLiteral("x"), .availableWidth = 0}).targetWidth());
}

TEST_F(ChatViews, HistoryRendersTheLastFortyNotesThenTheRequestInFlight)
{
    ChatPanelContainer& container = shownPanel();
    ChatPanelView* view = container.view();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(view->grab().isNull());
    // Empty: the empty state names the assistant's shortcut as set here.
    EXPECT_TRUE(view->showsEmptyState());
    auto* emptyText = view->findChild<QLabel*>(QStringLiteral("chatEmptyStateText"));
    ASSERT_TRUE(emptyText);
    EXPECT_TRUE(emptyText->text().contains(QStringLiteral("按 Right Ctrl + Space 发起"))) << emptyText->text().toStdString();
    EXPECT_EQ(view->hotKeyHint()->text(), QStringLiteral("Right Ctrl + Space"));

    // A state without a message shows nothing but ends the empty state.
    controller().model().setTransientAssistantState(ChatPanelModel::TransientAssistantState::loading);
    EXPECT_FALSE(view->showsEmptyState());
    EXPECT_FALSE(view->transientAssistantBubble());
    controller().model().setTransientAssistantState(std::nullopt);
    EXPECT_TRUE(view->showsEmptyState());
    controller().model().setTransientPrompt(QString());
    EXPECT_FALSE(view->showsEmptyState());
    ASSERT_TRUE(view->transientUserBubble());
    controller().model().setTransientPrompt(std::nullopt);

    QStringList prompts;
    for (int i = 1; i <= 41; ++i)
        prompts.append(QStringLiteral("prompt %1").arg(i));
    storeConversation(prompts, false);
    QCoreApplication::processEvents();
    const QList<ChatMessageBubble*> bubbles = view->renderedBubbles();
    ASSERT_EQ(bubbles.size(), 40);
    EXPECT_EQ(bubbles.first()->note().text, QStringLiteral("prompt 2"));
    EXPECT_EQ(bubbles.last()->note().text, QStringLiteral("prompt 41"));
    EXPECT_EQ(store->aiChatHistoryNotes().size(), 41);

    controller().model().setTransientPrompt(QStringLiteral("列出文件"));
    controller().model().setTransientAssistantMessage(QStringLiteral("Here: ```sh\nls```"));
    controller().model().setTransientAssistantState(ChatPanelModel::TransientAssistantState::streaming);
    ASSERT_TRUE(view->transientUserBubble());
    ASSERT_TRUE(view->transientAssistantBubble());
    EXPECT_EQ(view->transientHistoryKey(), QStringLiteral("列出文件|Here: ```sh\nls```|streaming|"));
    EXPECT_FALSE(view->grab().isNull());
}

} // namespace
