/*
 * Drives the chat panel's real widgets on simulated timers and an in-memory clipboard, and checks
 * what they show, copy and log. Some tests build a single bubble or content view from services();
 * others show the whole panel, change the store or the controller's model and read the widgets
 * after the event loop has run. Deferred work runs when a test advances the simulated time, while
 * animations and image decoding run in real time and are waited for. Texts are expected in
 * Simplified Chinese, which the fixture selects, unless a test switches; the fixture's destructor
 * puts the former language back, so a test may end in another one.
 */
#include "ChatViewsFixture.h"

#include "configuration/L10n.h"
#include "support/LayoutAudit.h"

#include "chat/ChatAnswerText.h"
#include "chat/messages/ChatAttachmentThumbnail.h"
#include "chat/messages/ChatCopyableBlockView.h"
#include "chat/messages/ChatImageCache.h"
#include "chat/panel/ChatLauncherTab.h"
#include "chat/messages/ChatLoadingDots.h"
#include "chat/messages/ChatMessageBubble.h"
#include "chat/messages/ChatMessageContentView.h"
#include "chat/panel/ChatPanelView.h"
#include "chat/messages/ChatScrollPositionObserver.h"
#include "chat/messages/ChatTransientAssistantBubble.h"
#include "chat/messages/ChatUserBubble.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "hud/PanelActionControl.h"
#include "support/DesktopShortcutStates.h"
#include "support/WaitUntil.h"
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "hotkeys/HotKeyManager.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "platform/simulated/input/SimulatedHotKeyRegistrar.h"
#include "platform/simulated/input/SimulatedKeyStateReader.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QImage>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeZone>

namespace {

using ms = std::chrono::milliseconds;

// What an answer's content shows: "text" for a text segment, "[title] content" for a block.
QStringList shown(const ChatMessageContentView* content)
{
    // The items keep the order of the segment views. The checks on the way apply to each caller: a
    // block's copy button is named in Chinese, so a text with blocks has to be shown in that
    // language, while plain text works in any.
    QStringList items;
    for (QWidget* view : content->segmentViews()) {
        if (auto* block = qobject_cast<ChatCopyableBlockView*>(view)) {
            items.append(QStringLiteral("[%1] %2").arg(block->title(), block->content()));
            EXPECT_EQ(block->copyButton()->control()->accessibleName().toStdString(), "复制这段内容");
        } else if (auto* label = qobject_cast<QLabel*>(view)) {
            // Plain text keeps the model's markup from being rendered, and the accessible name has
            // to give a screen reader the same words.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_EQ(label->accessibleName(), label->text());
            items.append(label->text());
        }
    }
    return items;
}

// Adds to the fixture a panel whose list can really scroll, the starting point of the scrolling
// tests.
class ChatViews : public ChatViewsFixture {
protected:
    // The panel shown over a history taller than itself, settled at its bottom.
    ChatPanelView* shownOverTallHistory()
    {
        // Fifteen prompts, each long enough to wrap, make the list taller than the panel; with
        // less the scroll bar would have no range to move in.
        QStringList prompts;
        for (int i = 1; i <= 15; ++i)
            prompts.append(QStringLiteral("question %1 with enough words to wrap onto more than one line of the panel").arg(i));
        storeConversation(prompts);
        ChatPanelView* view = shownPanel().view();
        QCoreApplication::processEvents();
        // 400 ms lies past the last attempt to pin the list to its bottom, at 360 ms, so no late
        // attempt disturbs the test that follows.
        advance(std::chrono::milliseconds(400));
        return view;
    }
};

TEST_F(ChatViews, AssistantNotesShowTextBlocksAndTheRightCopyButtons)
{
    struct Case {
        const char* text;
        QStringList shows;
        // The "复制成品" button's text, none when it is not shown.
        const char* deliverable;
    };
    // The cases fix how a block gets its title: shell languages become "命令", other names are put
    // in capitals ("Json" gives "JSON"), and no name or "Plain" gives the general title. A reply
    // inside a sentence stays text and gets the deliverable button; one cut out as a block has its
    // own copy button, so the deliverable button stays away.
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
        // isVisible() on a child is true only while its window is shown, so the button checks
        // below need this.
        bubble.show();
        EXPECT_FALSE(bubble.grab().isNull());
        ASSERT_TRUE(bubble.content());
        // Joined into one string, so a failure prints the whole cut instead of two lists.
        EXPECT_EQ(shown(bubble.content()).join(u'|').toStdString(), c.shows.join(u'|').toStdString());
        ASSERT_TRUE(bubble.answerCopyButton());
        EXPECT_TRUE(bubble.answerCopyButton()->isVisible());
        EXPECT_EQ(bubble.answerCopyButton()->control()->accessibleName().toStdString(), "复制回答");
        EXPECT_EQ(bubble.deliverableCopyButton()->isVisible(), c.deliverable != nullptr);
        if (c.deliverable) {
            EXPECT_EQ(copyThrough(bubble.deliverableCopyButton()).toStdString(), c.deliverable);
        }
        // The answer's button copies the source text, fences included and outer white space
        // trimmed, not the pieces shown: "Run:" with its ```bash block comes back with the
        // backticks.
        EXPECT_EQ(copyThrough(bubble.answerCopyButton()).toStdString(), text.trimmed().toStdString());
    }
}

// The copy controls are real targets: a size of their own and a mouse click copies.
TEST_F(ChatViews, CopyButtonsHaveASizeAndAMouseClickCopies)
{
    ChatMessageBubble bubble(services(), note(NoteRole::assistant, QStringLiteral("Run:\n```bash\nls -la\n```")), false, 360);
    bubble.resize(400, 600);
    bubble.show();
    // Delivers the pending layout requests now; without it the sizes compared below could be those
    // from before the layout.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_TRUE(bubble.content());
    ChatCopyableBlockView* block = nullptr;
    for (QWidget* view : bubble.content()->segmentViews()) {
        if (auto* found = qobject_cast<ChatCopyableBlockView*>(view))
            block = found;
    }
    // The block is dereferenced in the table below, so the test has to stop here if none was cut.
    ASSERT_TRUE(block);
    struct Case {
        const char* name;
        OverlayCopyButton* button;
        QSize size;
        QString copies;
    };
    // The same answer copied at two levels: the answer's button gives all of it with its fences,
    // the block's button just the command inside.
    const Case cases[] = {
        {"the answer's", bubble.answerCopyButton(), QSize(26, 26), QStringLiteral("Run:\n```bash\nls -la\n```")},
        {"the block's", block->copyButton(), QSize(24, 24), QStringLiteral("ls -la")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelActionControl* control = c.button->control();
        EXPECT_EQ(control->size(), c.size);
        EXPECT_TRUE(control->isVisible());
        EXPECT_EQ(control->focusPolicy(), Qt::TabFocus);
        // Empties the clipboard first, so the text of the case before cannot pass for this one's
        // copy.
        pasteboard.restore({});
        QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
        // A click only starts the copy, which finishes later; reading the clipboard before the
        // button reports it could find it still empty.
        EXPECT_TRUE(waitUntil([&] { return c.button->copied(); }));
        EXPECT_EQ(QCoro::waitFor(Pasteboard::plainText(&pasteboard)).value_or(QString()), c.copies);
    }
}

TEST_F(ChatViews, CopyableBlocksAreLoggedWhenShownAndWhenTheirTextChangesOnly)
{
    ChatMessageContentView content(services());
    // Both parts count as copyable: the fenced block, and the bare "git status" recognised as a
    // command. The logged length is that of the whole source, fences and line breaks included: 12
    // for the block, 2 breaks and 10 for the command make 24.
    const QString two = QStringLiteral("```sh\nls\n```\n\ngit status");
    content.setText(two);
    EXPECT_TRUE(logLines(QStringLiteral("aiChatPanel messageBlocks")).isEmpty()) << "not shown yet";
    content.show();
    const QString expected = QStringLiteral("aiChatPanel messageBlocks copyable=2 textLength=%1").arg(two.size());
    EXPECT_EQ(logLines(QStringLiteral("aiChatPanel messageBlocks")), QStringList {expected});
    // Four things that must not log again: the same text set twice, a new translation, hiding, and
    // showing an unchanged content.
    content.setText(two);
    content.retranslate();
    content.hide();
    content.show();
    EXPECT_EQ(logLines(QStringLiteral("aiChatPanel messageBlocks")).size(), 1) << "no change, no line";
    // The added prose leaves the blocks as they were, yet the text is another one, so a second
    // line is due.
    content.setText(two + QStringLiteral("\n\nmore prose"));
    EXPECT_EQ(logLines(QStringLiteral("aiChatPanel messageBlocks")).size(), 2);
    content.setText(QStringLiteral("prose only"));
    EXPECT_EQ(logLines(QStringLiteral("aiChatPanel messageBlocks")).size(), 2) << "no block, no line";
}

TEST_F(ChatViews, UserNotesShowTheirScreenshotsOnlyWhenTheImageWasSent)
{
    // Only the first file is written. The second path stays without a file, to see what a
    // thumbnail does when its screenshot is gone.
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
    // The routing record decides: without one the screenshots are shown, as they are when it says
    // the image went along; when it says the image was left out they are not. A system note shows
    // none either way.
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
        // With no value the note keeps no routing snapshot at all, which is a case of its own and
        // not the same as "false".
        if (c.includedImage) {
            AssistantImageRoutingSnapshot routing;
            routing.includedImage = *c.includedImage;
            request.assistantImageRouting = routing;
        }
        ChatMessageBubble bubble(services(), request, false, 360);
        bubble.show();
        EXPECT_FALSE(bubble.grab().isNull());
        ASSERT_TRUE(bubble.userBubble());
        // User and system notes are drawn by the user bubble, so the view that cuts answers into
        // segments does not exist for them.
        EXPECT_FALSE(bubble.content());
        EXPECT_EQ(bubble.userBubble()->textLabel()->text(), QStringLiteral("what is this?"));
        EXPECT_EQ(bubble.userBubble()->textLabel()->textFormat(), Qt::PlainText);
        const QList<ChatAttachmentThumbnail*> thumbnails = bubble.userBubble()->thumbnails();
        // Asserted, because the checks below index into the list.
        ASSERT_EQ(thumbnails.size(), c.thumbnails);
        if (c.thumbnails == 2) {
            // The paint asked for the images; they arrive from the decoding thread.
            ChatImageCache::shared().waitForIdle();
            EXPECT_TRUE(thumbnails[0]->showsImage());
            // A file that is gone shows the placeholder and still asks for the preview.
            EXPECT_FALSE(thumbnails[1]->showsImage());
            // The list belongs to the fixture and is shared by the cases; cleared, it holds just
            // the click of this one.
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
    // The expected widths fit content plus 60: 100 + 60 = 160. Two images of 54 with 8 between
    // them make 116 + 60 = 176, four make 240 + 60 = 300. Zoomed, the limit is three quarters,
    // rounded down: 361 gives 270.75, so 270. At 80 available, 54 + 60 = 114 is cut to 80.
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
    // The same word without the trailing break is the measure: equal widths show that the break
    // neither widened the bubble nor counted as inner, which would have given the full 360.
    ChatUserBubble same(services(), {.text = QStringLiteral("word"), .availableWidth = 360});
    EXPECT_EQ(word.targetWidth(), same.targetWidth());
    EXPECT_LT(*same.targetWidth(), 360);
    EXPECT_FALSE(ChatUserBubble(services(), {.text = QStringLiteral("x"), .availableWidth = 0}).targetWidth());
    // Every inner break counts, not only LF.
    for (const QChar separator : {QChar(u'\n'), QChar(u'\r'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)}) {
        SCOPED_TRACE(int(separator.unicode()));
        // An inner break makes the bubble take the whole usable width, so one letter on each side
        // is enough to get 360.
        ChatUserBubble broken(services(), {.text = QStringLiteral("a") + separator + QStringLiteral("b"), .availableWidth = 360});
        EXPECT_EQ(broken.targetWidth(), std::optional<double>(360));
    }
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
    // Found by its object name, which stays the same when the text is translated.
    auto* emptyText = view->findChild<QLabel*>(QStringLiteral("chatEmptyStateText"));
    ASSERT_TRUE(emptyText);
    EXPECT_TRUE(emptyText->text().contains(QStringLiteral("按 Right Ctrl + Space 发起"))) << emptyText->text().toStdString();
    EXPECT_EQ(view->hotKeyHint()->text(), QStringLiteral("Right Ctrl + Space"));

    // A state without a message shows nothing but ends the empty state.
    controller().model().setTransientAssistantState(ChatPanelModel::TransientAssistantState::loading);
    EXPECT_FALSE(view->showsEmptyState());
    EXPECT_FALSE(view->transientAssistantBubble());
    // Clearing the state brings the empty state back, so the next step starts from the same point.
    controller().model().setTransientAssistantState(std::nullopt);
    EXPECT_TRUE(view->showsEmptyState());
    // An empty prompt is still a prompt: it ends the empty state and gets a bubble. Only
    // std::nullopt means that no request is in flight.
    controller().model().setTransientPrompt(QString());
    EXPECT_FALSE(view->showsEmptyState());
    ASSERT_TRUE(view->transientUserBubble());
    controller().model().setTransientPrompt(std::nullopt);

    // 41 is one more than the list renders, so exactly "prompt 1" must fall out while "prompt 2"
    // becomes the first bubble.
    QStringList prompts;
    for (int i = 1; i <= 41; ++i)
        prompts.append(QStringLiteral("prompt %1").arg(i));
    storeConversation(prompts, false);
    QCoreApplication::processEvents();
    const QList<ChatMessageBubble*> bubbles = view->renderedBubbles();
    ASSERT_EQ(bubbles.size(), 40);
    EXPECT_EQ(bubbles.first()->note().text, QStringLiteral("prompt 2"));
    EXPECT_EQ(bubbles.last()->note().text, QStringLiteral("prompt 41"));
    // The limit belongs to the view alone; the store still holds all 41 notes.
    EXPECT_EQ(store->aiChatHistoryNotes().size(), 41);

    controller().model().setTransientPrompt(QStringLiteral("列出文件"));
    controller().model().setTransientAssistantMessage(QStringLiteral("Here: ```sh\nls```"));
    controller().model().setTransientAssistantState(ChatPanelModel::TransientAssistantState::streaming);
    ASSERT_TRUE(view->transientUserBubble());
    ASSERT_TRUE(view->transientAssistantBubble());
    // The key joins prompt, message and state with "|", and the part after the last bar is empty
    // here. A change in one of the three gives another key.
    EXPECT_EQ(view->transientHistoryKey(), QStringLiteral("列出文件|Here: ```sh\nls```|streaming|"));
    EXPECT_FALSE(view->grab().isNull());
}

TEST_F(ChatViews, TheListStaysWhereTheUserScrolledUntilAPinTokenArrives)
{
    // Exactly 12 points from the bottom is near; 12.5 is not; content that fits always is.
    EXPECT_TRUE(ChatScrollPositionObserver::isNearBottom(12, 1000, 500));
    EXPECT_FALSE(ChatScrollPositionObserver::isNearBottom(12.5, 1000, 500));
    EXPECT_TRUE(ChatScrollPositionObserver::isNearBottom(40, 500, 499));

    ChatPanelView* view = shownOverTallHistory();
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    // If the history fitted, every position would count as near the bottom and the checks below
    // would prove nothing.
    ASSERT_GT(bar->maximum(), 0) << "the history must be taller than the panel";
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(view->historyIsNearBottom());
    EXPECT_FALSE(view->scrollToLatestButton()->isVisible());

    // The user scrolls up: new notes and streamed text leave the list where it is.
    bar->setValue(0);
    EXPECT_FALSE(view->historyIsNearBottom());
    // The view reports the position to the model as well, so both have to agree after a scroll.
    EXPECT_FALSE(controller().model().historyIsNearBottom);
    EXPECT_TRUE(view->scrollToLatestButton()->isVisible());
    EXPECT_EQ(logLines(QStringLiteral("aiChatPanel historyPosition nearBottom=false")).size(), 1);
    // A stored note and streamed text both make the content grow, the two occasions on which a
    // list could jump to its end.
    storeConversation({QStringLiteral("one more")});
    controller().model().setTransientAssistantMessage(QStringLiteral("streaming text"));
    controller().model().setTransientAssistantState(ChatPanelModel::TransientAssistantState::streaming);
    QCoreApplication::processEvents();
    // Lets every delayed pin attempt that might have been started come due before the position is
    // checked.
    advance(ms(400));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(view->scrollToLatestButton()->isVisible());

    // A pin token scrolls down even so, at 0, 30, 80, 180 and 360 ms; a second token voids
    // the attempts of the first.
    const int first = controller().model().historyScrollToBottomToken() + 1;
    // One above the current token, so the view sees a change; the value then appears in the log
    // lines compared below.
    controller().model().setHistoryScrollToBottomToken(first);
    EXPECT_EQ(logLines(QStringLiteral("aiChatPanel historyPin applying")),
              QStringList {QStringLiteral("aiChatPanel historyPin applying token=%1").arg(first)});
    // 50 ms covers the attempts at 0 and 30 ms and leaves those at 80, 180 and 360 ms pending for
    // the second token to cancel.
    advance(ms(50));
    EXPECT_EQ(bar->value(), bar->maximum());
    // While it fades the button is still visible but already lets clicks through to the list.
    EXPECT_TRUE(view->scrollToLatestButton()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The fade runs in real time and not on the fixture's timers, so this waits instead of
    // advancing them.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->scrollToLatestButton()->isVisible(); }, 5000));
    controller().model().setHistoryScrollToBottomToken(first + 1);
    advance(ms(400));
    const QString pin = QStringLiteral("aiChatPanel historyPin appKit token=%1 delayMs=%2");
    // The space after the token in the prefix keeps token 1 from matching the lines of token 10.
    // The first token shows two attempts out of five: the rest were cancelled.
    EXPECT_EQ(logLines(QStringLiteral("aiChatPanel historyPin appKit token=%1 ").arg(first)),
              (QStringList {pin.arg(first).arg(0), pin.arg(first).arg(30)}));
    EXPECT_EQ(logLines(QStringLiteral("aiChatPanel historyPin appKit token=%1 ").arg(first + 1)),
              (QStringList {pin.arg(first + 1).arg(0), pin.arg(first + 1).arg(30), pin.arg(first + 1).arg(80),
                            pin.arg(first + 1).arg(180), pin.arg(first + 1).arg(360)}));

    // The button brings the list down and goes away.
    bar->setValue(0);
    ASSERT_TRUE(view->scrollToLatestButton()->isVisible());
    view->scrollToLatestButton()->click();
    EXPECT_EQ(logLines(QStringLiteral("aiChatPanel scrollToBottom requested")).size(), 1);
    EXPECT_TRUE(view->scrollToLatestButton()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Runs what was put off with a delay of zero. The scroll itself may take real time, hence the
    // wait after it.
    advance(ms(0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->scrollToLatestButton()->isVisible(); }, 5000));
}

TEST_F(ChatViews, TheScrollToLatestButtonScalesAndFadesInAndOutUnlessMotionIsReduced)
{
    ChatPanelView* view = shownOverTallHistory();
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    PanelActionControl* button = view->scrollToLatestButton();
    ASSERT_GT(bar->maximum(), 0);
    // Counts the running animations anywhere below the view, since findChildren() searches all
    // levels.
    const auto running = [view] {
        const QList<QAbstractAnimation*> animations = view->findChildren<QAbstractAnimation*>();
        return std::count_if(animations.begin(), animations.end(), [](QAbstractAnimation* animation) {
            return animation->state() == QAbstractAnimation::Running;
        });
    };

    for (const bool reduceMotion : {false, true}) {
        SCOPED_TRACE(reduceMotion ? "reduced motion" : "motion");
        // The services read this member at each call, so the panel already built follows the
        // change without being made again.
        this->reduceMotion = reduceMotion;
        // Coming in: shown and clickable at once, growing to full presence.
        bar->setValue(0);
        ASSERT_TRUE(button->isVisible());
        EXPECT_FALSE(button->testAttribute(Qt::WA_TransparentForMouseEvents));
        // With reduced motion the button is at full presence at once; otherwise it is caught here
        // on its way up, before the event loop has run the animation to its end.
        if (reduceMotion)
            EXPECT_EQ(view->scrollToLatestPresence(), 1.0);
        else
            EXPECT_LT(view->scrollToLatestPresence(), 1.0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->scrollToLatestPresence() == 1.0; }, 5000));
        EXPECT_FALSE(button->grab().toImage().isNull());

        // Going out: no more clicks at once, hidden once it has faded.
        bar->setValue(bar->maximum());
        // Clicks are refused from the first moment in both modes. What differs is the hiding: at
        // once with reduced motion, after the fade without.
        EXPECT_TRUE(button->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(button->isVisible(), !reduceMotion);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !button->isVisible(); }, 5000));
        // Presence has to end at exactly 0, so that the next round's entrance starts from nothing.
        EXPECT_EQ(view->scrollToLatestPresence(), 0.0);
        // Nothing keeps ticking once the transition is over.
        EXPECT_EQ(running(), 0);
    }
}

TEST_F(ChatViews, TheAnswerInFlightShowsProgressThenStreamsThenFails)
{
    using State = ChatTransientAssistantBubble::State;
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    // The phase is the elapsed time divided by 160 ms, counted modulo 3. 159 is still step 0 and
    // 160 is step 1; 1000 / 160 gives step 6, phase 0, and 1120 / 160 gives step 7, phase 1.
    const std::pair<qint64, int> phases[] = {{0, 0}, {159, 0}, {160, 1}, {320, 2}, {480, 0}, {1000, 0}, {1120, 1}};
    for (const auto& [milliseconds, phase] : phases)
        EXPECT_EQ(ChatLoadingDots::phaseAt(reference.addMSecs(milliseconds)), phase) << milliseconds;
    // An hour is 3,600,000 ms or 22,500 steps, a multiple of 3, so the dots start in phase 0.
    QDateTime now = reference.addSecs(3600);
    // The dots take their ticks from the timers and the time from this function, which reads the
    // local variable by reference; both have to be moved by hand.
    ChatLoadingDots dots(timers, [&] { return now; });
    dots.show();
    QList<int> seen {dots.phase()};
    for (int step = 0; step < 3; ++step) {
        // The clock moves before the timers: the tick fired by advance() works out its phase from
        // the time it then finds.
        now = now.addMSecs(160);
        advance(ms(160));
        seen.append(dots.phase());
    }
    EXPECT_EQ(seen, (QList<int> {0, 1, 2, 0}));

    // Loading: the progress text in the interface language, no copy button anywhere.
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::English);
    // The text is given in Chinese, as the program passes it on, while the label has to show it in
    // English, the language selected just before.
    ChatTransientAssistantBubble bubble(services(), QStringLiteral("正在准备请求..."), State::loading);
    bubble.show();
    EXPECT_FALSE(bubble.grab().isNull());
    EXPECT_TRUE(bubble.loadingDots()->isVisible());
    EXPECT_TRUE(bubble.progressLabel()->text().startsWith(QStringLiteral("Preparing"))) << bubble.progressLabel()->text().toStdString();
    EXPECT_FALSE(bubble.headerCopyButton()->isVisible());
    EXPECT_FALSE(bubble.deliverableCopyButton()->isVisible());
    EXPECT_FALSE(bubble.content()->isVisible());

    // Streaming: cut like a stored answer, the deliverable under it.
    bubble.setState(QStringLiteral("Here: ```sh\nls```"), State::streaming);
    EXPECT_FALSE(bubble.loadingDots()->isVisible());
    // A fence opened in the middle of a line is not cut out as a block, so there is one text
    // segment and the command is offered through the deliverable button instead.
    EXPECT_EQ(bubble.content()->segmentViews().size(), 1);
    EXPECT_TRUE(bubble.headerCopyButton()->isVisible());
    EXPECT_EQ(bubble.headerCopyButton()->control()->accessibleName(), QStringLiteral("Copy Answer"));
    ASSERT_TRUE(bubble.deliverableCopyButton()->isVisible());
    EXPECT_EQ(copyThrough(bubble.deliverableCopyButton()), QStringLiteral("ls"));
    // The same command in a proper block brings its own copy button, and the deliverable button
    // must go away again on the same bubble.
    bubble.setState(QStringLiteral("Run:\n```bash\nls\n```"), State::streaming);
    EXPECT_FALSE(bubble.deliverableCopyButton()->isVisible());
    bubble.setState(QStringLiteral("Plain words only."), State::streaming);
    EXPECT_FALSE(bubble.deliverableCopyButton()->isVisible());

    // Error: the orange sign; the body translated, the copy the text as it came.
    bubble.setState(QStringLiteral("正在准备请求..."), State::error);
    EXPECT_TRUE(bubble.warningSign()->isVisible());
    // Display and copy differ on purpose here: the body is translated, but the copy below gives
    // the Chinese text that was passed in.
    EXPECT_TRUE(bubble.displayedText().startsWith(QStringLiteral("Preparing")));
    EXPECT_EQ(bubble.headerCopyButton()->control()->accessibleName(), QStringLiteral("Copy Error Message"));
    EXPECT_EQ(copyThrough(bubble.headerCopyButton()).toStdString(), "正在准备请求...");
    EXPECT_FALSE(bubble.grab().isNull());
}

// A press, moves and a release on the tab, positions relative to the press (y downwards).
void gesture(QWidget* tab, const QList<QPointF>& moves)
{
    const QPointF local(20, 90);
    // Mapped once, before the press. A drag can move the tab's window, and mapping again for each
    // move would add that shift to the gesture.
    const QPointF global = tab->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(tab, &press);
    for (const QPointF& by : moves) {
        // A move event names no button as its cause but lists the left one as held, as Qt sends it
        // during a real drag.
        QMouseEvent move(QEvent::MouseMove, local + by, global + by, Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(tab, &move);
    }
    // Without moves the release falls on the press itself, which is a plain click.
    const QPointF end = moves.isEmpty() ? QPointF() : moves.last();
    QMouseEvent release(QEvent::MouseButtonRelease, local + end, global + end, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(tab, &release);
    QCoreApplication::processEvents();
}

TEST_F(ChatViews, TheTabExpandsOnAClickAndMovesAlongTheEdgeOnADrag)
{
    // Where a drag leaves the tab on a 1440 × 900 visible frame (top-left coordinates).
    const QRect visible(0, 0, 1440, 900);
    // A tab of 40 × 124 two points short of the right edge (1398 + 40 = 1438) and centred in
    // height: 388 + 62 = 450, half of 900.
    const QRect start(1398, 388, 40, 124);
    // Only the vertical part counts: 388 - 100 = 288 and 388 + 30 = 418. The lowest place is 900 -
    // 124 - 8 = 768, the highest 8, and x stays 1398 throughout.
    const std::pair<QPointF, QPoint> origins[] = {
        {{0, -100}, {1398, 288}},
        {{0, -2000}, {1398, 8}},   // 8 below the top
        {{0, 2000}, {1398, 768}},  // 8 above the bottom
        {{-500, 30}, {1398, 418}}, // sideways ignored
    };
    for (const auto& [translation, origin] : origins)
        EXPECT_EQ(ChatLauncherTab::dragOrigin(start, translation, visible), origin);

    ChatPanelContainer& container = shownPanel();
    ChatLauncherTab* tab = container.tab();
    controller().minimize(QStringLiteral("manual"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(tab->isVisible());
    EXPECT_FALSE(tab->grab().isNull());
    EXPECT_EQ(tab->accessibleName(), QStringLiteral("打开或拖动 Vocari"));

    // Under 3 points: a click. It expands without a drag line or a stored height.
    gesture(tab, {{1, 1}, {2, 1.5}});
    // The farthest move is (2, 1.5), 2.5 points from the press and so below the limit of 3.
    EXPECT_FALSE(controller().model().isMinimized());
    EXPECT_TRUE(logLines(QStringLiteral("aiChatPanel launcherDrag started")).isEmpty());
    EXPECT_FALSE(controller().minimizedVerticalFraction());

    // 3 points make a drag, even back at the start: the height is stored, no expansion.
    controller().minimize(QStringLiteral("manual"));
    QCoreApplication::processEvents();
    // The first move reaches the limit of 3 points. Returning to the start does not turn the
    // gesture back into a click.
    gesture(tab, {{0, 3}, {0, 0}});
    EXPECT_TRUE(controller().model().isMinimized());
    EXPECT_EQ(logLines(QStringLiteral("aiChatPanel launcherDrag started")).size(), 1);
    EXPECT_TRUE(controller().minimizedVerticalFraction());

    // Far up and far down: the stored fraction is clamped to 1 and 0.
    gesture(tab, {{0, -5}, {-300, -3000}});
    EXPECT_TRUE(controller().model().isMinimized());
    // Asserted before the value is read, since it is an optional that stays empty until a drag has
    // stored a height.
    ASSERT_TRUE(controller().minimizedVerticalFraction());
    // The fraction counts upwards while the widget's y counts downwards: a drag of -3000 ends at
    // 1, the top, and one of +3000 at 0, the bottom.
    EXPECT_DOUBLE_EQ(*controller().minimizedVerticalFraction(), 1.0);
    gesture(tab, {{0, 5}, {0, 3000}});
    EXPECT_DOUBLE_EQ(*controller().minimizedVerticalFraction(), 0.0);

    // An answer arriving while collapsed shows the dot, which lets clicks through.
    EXPECT_FALSE(tab->unreadDot()->isVisible());
    storeConversation({QStringLiteral("while away")});
    QCoreApplication::processEvents();
    EXPECT_TRUE(tab->unreadDot()->isVisible());
    EXPECT_TRUE(tab->unreadDot()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // childAt() skips widgets that let the mouse through, so no child at the dot's centre means
    // that a press there reaches the tab itself.
    EXPECT_EQ(tab->childAt(tab->unreadDot()->geometry().center()), nullptr);

    // The close control hides the panel instead of expanding it.
    tab->closeControl()->click();
    EXPECT_FALSE(controller().isVisible());
    // Hiding also ends the collapsed state, so the model does not keep the panel marked as a tab.
    EXPECT_TRUE(controller().model().isMinimized() == false);
}

TEST_F(ChatViews, ALanguageSwitchTranslatesTitlesAndTheDateAgain)
{
    AssistantNote answer = note(NoteRole::assistant, QStringLiteral("```\nplain\n```"));
    // A fixed moment in UTC. It is shown in local time, so the checks convert it too and hold in
    // any time zone.
    answer.createdAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6), QTimeZone::utc());
    ChatMessageBubble bubble(services(), answer, false, 360);
    bubble.show();
    auto* block = qobject_cast<ChatCopyableBlockView*>(bubble.content()->segmentViews().value(0));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->title(), QStringLiteral("可复制内容"));
    // Kept to compare with after the switch: the English date has to differ from it, or the test
    // could not tell that it was formatted again.
    const QString chineseDate = bubble.dateLabel()->text();
    EXPECT_EQ(chineseDate, ChatMessageBubble::formattedDate(answer.createdAt, InterfaceLanguage::SimplifiedChinese));
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::English);
    // A bubble standing alone has to be told of the switch; it redoes its title and date from what
    // it holds, on the same block view.
    bubble.retranslate();
    EXPECT_EQ(block->title(), QStringLiteral("Copyable Content"));
    EXPECT_EQ(bubble.dateLabel()->text(), QLocale(QStringLiteral("en")).toString(answer.createdAt.toLocalTime(), QLocale::ShortFormat));
    EXPECT_NE(bubble.dateLabel()->text(), chineseDate);

    // The panel follows the switch by itself.
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::SimplifiedChinese);
    ChatPanelView* view = shownPanel().view();
    auto* emptyText = view->findChild<QLabel*>(QStringLiteral("chatEmptyStateText"));
    EXPECT_TRUE(emptyText->text().startsWith(QStringLiteral("这里会保留")));
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::English);
    // Lets the panel's own reaction to the switch run, with no call to retranslate() from here.
    QCoreApplication::processEvents();
    EXPECT_TRUE(emptyText->text().startsWith(QStringLiteral("Your AI assistant chat history"))) << emptyText->text().toStdString();
    EXPECT_TRUE(emptyText->text().contains(QStringLiteral("press Right Ctrl + Space")));
}

// On a 1280×800 screen the panel, empty and then with a conversation, a code block and a
// failed answer, lays out in every interface language without sideways scrolling and
// without text cut short of an ellipsis and its whole text.
TEST_F(ChatViews, EveryLanguageFitsThePanelOnA1280By800Screen)
{
    // Set before the panel is first shown, so that its size is worked out for this screen.
    screens->setScreens({{QRectF(0, 0, 1280, 800), QRectF(0, 0, 1280, 800)}});
    ChatPanelView* view = shownPanel().view();
    ASSERT_TRUE(view);
    // Processing events first lets a language switch reach the layouts, and the grab has the whole
    // window laid out and painted before it is examined. The faults come back as one text, empty
    // when there are none, so a failure prints them.
    const auto faults = [view] {
        QCoreApplication::processEvents();
        view->window()->grab();
        return layoutFaults(*view->window()).join(QLatin1Char('\n')).toStdString();
    };
    // One panel goes through the languages in turn, so leftovers from a longer language would show
    // up as well.
    for (const InterfaceLanguage language : L10n::languages()) {
        SCOPED_TRACE(toString(language).toStdString());
        InterfaceLanguagePreferences::shared().select(language);
        EXPECT_EQ(faults(), "") << "empty";
    }
    storeConversation({QStringLiteral("列出文件"), QStringLiteral("再来一次")});
    controller().model().setTransientPrompt(QStringLiteral("列出文件"));
    controller().model().setTransientAssistantMessage(QStringLiteral("Here: ```sh\nls -la\n```"));
    // The error state adds the warning sign and the copy button of a failed answer to the layout,
    // beside the stored conversation.
    controller().model().setTransientAssistantState(ChatPanelModel::TransientAssistantState::error);
    for (const InterfaceLanguage language : L10n::languages()) {
        SCOPED_TRACE(toString(language).toStdString());
        InterfaceLanguagePreferences::shared().select(language);
        EXPECT_EQ(faults(), "") << "with a conversation";
    }
}

} // namespace

namespace {

// A reply draft's outcome kept in the history is our frame around the model's words: in
// English the frame reads in English, the draft and its check text as the model wrote them
// (even a check text that happens to be one of our catalogue texts), and both copy buttons
// copy what is shown.
TEST_F(ChatViews, AStoredReplyOutcomeShowsItsFrameInTheInterfaceLanguage)
{
    // English on purpose: it must come through unchanged, and a translated frame around it is then
    // easy to tell apart.
    const QString draft = QStringLiteral("Sure, I will send them before 3.");
    const QString check = QStringLiteral("已写入输入框，未发送");
    const struct Case {
        const char* name;
        QString stored;
        QString english;
    } cases[] = {
        {"inserted with its check text",
         QStringLiteral("已写入输入框，未发送。\n\n回复草稿（未发送）：\n") + draft + QStringLiteral("\n\n中文对照：\n") + check,
         QStringLiteral("Inserted into the input field, not sent.\n\nReply draft (not sent):\n") + draft
             + QStringLiteral("\n\nIn Chinese:\n") + check},
        {"refused, the draft only",
         QStringLiteral("当前会话已切换，草稿没有写入。请回到原会话后重试。\n\n回复草稿（未发送）：\n") + draft,
         L10n::text(QStringLiteral("当前会话已切换，草稿没有写入。请回到原会话后重试。"), InterfaceLanguage::English, L10n::catalog())
             + QStringLiteral("\n\nReply draft (not sent):\n") + draft},
        {"the model's own answer", QStringLiteral("好的，已经整理好。\n\n回复草稿：略"), QStringLiteral("好的，已经整理好。\n\n回复草稿：略")},
    };
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::English);
    // In the third case the words "回复草稿" appear, but not as the program's frame with its "（未发送）"
    // line. The text must stay whole, although the note is marked as composed by the program.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessageBubble bubble(services(), programAnswer(c.stored), false, 360);
        bubble.show();
        // The text function and the copy button are both held to the same expected text, so the
        // clipboard cannot drift from the screen.
        EXPECT_EQ(ChatAnswerText::displayed(c.stored), c.english);
        EXPECT_EQ(copyThrough(bubble.answerCopyButton()), c.english);
    }
    // The preview while the draft is pasted, in the streaming bubble.
    ChatTransientAssistantBubble preview(services(),
        QStringLiteral("草稿已生成，尚未写入或发送。\n\n回复草稿（未发送）：\n") + draft, ChatTransientAssistantBubble::State::streaming);
    EXPECT_EQ(preview.displayedText(), QStringLiteral("Draft ready, not yet inserted or sent.\n\nReply draft (not sent):\n") + draft);
    // In Chinese everything stays as stored.
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::SimplifiedChinese);
    // The stored text is already Chinese, so showing it in that language has to be the identity.
    EXPECT_EQ(ChatAnswerText::displayed(cases[0].stored), cases[0].stored);
}

} // namespace

namespace {

// Failure answers are stored in Chinese with our frame and reason; they show in the
// interface language, a service's own words inside them as they came.
TEST_F(ChatViews, StoredFailureAnswersShowInTheInterfaceLanguage)
{
    // First line and reason are translated separately: a reason from the catalogue is turned into
    // English, "upstream said no" is not in it and stays. In the web search case only the words
    // before the colon change and "HTTP 502" is kept.
    const struct Case {
        const char* name;
        QString stored;
        QString english;
    } cases[] = {
        {"the request failed with our reason", QStringLiteral("AI 请求失败，请重试。\n请求超时。"),
         QStringLiteral("AI request failed. Please try again.\nThe request timed out.")},
        {"the request failed with a service's words", QStringLiteral("AI 请求失败，请重试。\nupstream said no"),
         QStringLiteral("AI request failed. Please try again.\nupstream said no")},
        {"the web search failed", QStringLiteral("联网搜索失败：HTTP 502"), QStringLiteral("Web search failed: HTTP 502")},
        {"a whole text of ours", QStringLiteral("AI 对话已更新。"),
         L10n::text(QStringLiteral("AI 对话已更新。"), InterfaceLanguage::English, L10n::catalog())},
    };
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::English);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessageBubble bubble(services(), programAnswer(c.stored), false, 360);
        bubble.show();
        // Checked through the clipboard, which has to hold the translated answer and not the
        // stored one.
        EXPECT_EQ(copyThrough(bubble.answerCopyButton()), c.english);
    }
}

} // namespace

// The header names the assistant's trigger as the Wayland desktop holds it, or that it has
// none (yet): never the X11 key, and the empty state asks for no key press then.
TEST_F(ChatViews, TheHeaderNamesTheDesktopsAssistantTrigger)
{
    SimulatedUserDefaults defaults;
    SimulatedHotKeyRegistrar registrar;
    SimulatedKeyStateReader keys;
    SimulatedClock clock;
    HotKeyDiagnosticLog hotKeyLog {log.logger()};
    HotKeyAudioPreparationRelay relay;
    std::unique_ptr<SimulatedKeyboardEventTaps> taps;
    // Declared after the taps, so it is destroyed before them: it works with a plain pointer to
    // them.
    std::unique_ptr<HotKeyManager> manager;
    // Both functions reach the manager through the local variable, so they ask whichever manager
    // the loop has just made.
    shortcutSource = [&] { return manager->shortcutDisplayText(HotKeyAction::assistantVoiceInput); };
    pressableSource = [&] { return manager->sessionTrigger(HotKeyAction::assistantVoiceInput).pressable(); };
    ChatPanelContainer* container = nullptr;
    for (const DesktopShortcutState& state : DesktopShortcutState::all()) {
        SCOPED_TRACE(state.name);
        // The old manager has to go before its taps are replaced on the next line, or it would be
        // left with a pointer to a destroyed object.
        manager.reset();
        taps = std::make_unique<SimulatedKeyboardEventTaps>();
        // The desktop's state is in place before the manager is built on it, so the manager meets
        // it from its start.
        state.apply(*taps);
        manager = std::make_unique<HotKeyManager>(
            HotKeyManager::Collaborators {defaults, registrar, keys, clock, hotKeyLog, relay, false, taps.get()});
        // Shown on the first round and not earlier, because building the views asks the manager
        // for the shortcut's text. Later rounds use the same panel.
        if (!container)
            container = &shownPanel();
        // A new manager does not announce itself to the views; this makes them read the shortcut
        // again.
        container->retranslate();
        ChatPanelView* view = container->view();
        ASSERT_TRUE(view);
        const QString header = view->hotKeyHint()->text();
        const QString empty = view->findChild<QLabel*>(QStringLiteral("chatEmptyStateText"))->text();
        EXPECT_FALSE(namesTheX11Key(header)) << header.toStdString();
        EXPECT_FALSE(namesTheX11Key(empty)) << empty.toStdString();
        if (state.bound) {
            // When bound, the header gives the desktop's own key, and the empty state has to name
            // the same one.
            EXPECT_EQ(header, QStringLiteral("Ctrl+Alt+Space"));
            EXPECT_TRUE(empty.contains(header)) << empty.toStdString();
        } else {
            // Without a key there are two texts: one while the desktop's reply is awaited, one
            // when it has assigned nothing. The empty state then invites typing and names no key.
            EXPECT_EQ(header, L10n::text(state.waiting ? QStringLiteral("正在等待桌面的回应") : QStringLiteral("桌面尚未分配按键")));
            EXPECT_EQ(empty, L10n::text(QStringLiteral("这里会保留 AI assistant 的聊天记录。你可以直接输入。")));
        }
    }
    controller().hide();
    // These functions refer to locals of this test, which are gone before the fixture's panel is;
    // they are cleared here so that nothing calls them later.
    shortcutSource = nullptr;
    pressableSource = nullptr;
}
namespace {

// The model's answer that happens to be one of our catalogue texts stays as the model
// wrote it in every interface language, on screen and on the clipboard; the same text
// stored by the program itself still reads in the interface language.
TEST_F(ChatViews, TheModelsAnswersStayAsWrittenEvenWhenTheyMatchOurTexts)
{
    const QStringList answers {QStringLiteral("关闭"), QStringLiteral("取消"), QStringLiteral("删除"), QStringLiteral("复制"),
                               QStringLiteral("完成"), QStringLiteral("是"), QStringLiteral("AI 对话已更新。")};
    // Guards the choice of samples: a text missing from the catalogue would stay unchanged anyway
    // and prove nothing.
    for (const QString& answer : answers)
        ASSERT_TRUE(L10n::catalog().contains(answer)) << answer.toStdString() << " is no catalogue text";
    for (const InterfaceLanguage language : allInterfaceLanguages()) {
        InterfaceLanguagePreferences::shared().select(language);
        for (const QString& answer : answers) {
            SCOPED_TRACE(toString(language).toStdString() + " " + answer.toStdString());
            ChatMessageBubble bubble(services(), note(NoteRole::assistant, answer), false, 360);
            bubble.show();
            // note() leaves the mark of the program's own answers unset, and that mark is what
            // decides here: the same text with it set is translated further down.
            EXPECT_EQ(shown(bubble.content()), QStringList {answer});
            EXPECT_EQ(copyThrough(bubble.answerCopyButton()), answer);
            // Streamed into the pending answer, too.
            ChatTransientAssistantBubble streaming(services(), answer, ChatTransientAssistantBubble::State::streaming);
            EXPECT_EQ(streaming.displayedText(), answer);
        }
    }
    // Our own stored texts still translate.
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::English);
    for (const QString& answer : {QStringLiteral("关闭"), QStringLiteral("AI 对话已更新。")}) {
        SCOPED_TRACE(answer.toStdString());
        const QString english = L10n::text(answer, InterfaceLanguage::English, L10n::catalog());
        // The translation has to differ from the stored text, or the copy checked below would also
        // pass untranslated.
        ASSERT_NE(english, answer);
        ChatMessageBubble bubble(services(), programAnswer(answer), false, 360);
        bubble.show();
        EXPECT_EQ(copyThrough(bubble.answerCopyButton()), english);
    }
}

} // namespace
