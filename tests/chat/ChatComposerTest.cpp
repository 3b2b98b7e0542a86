/*
 * Tests the chat composer in two layers: the text view alone, and the composer bar inside a panel
 * with a scripted pipeline behind it. The first part sends key and input-method events to the view
 * and checks submission, placeholder, caret and focus. In the second part the draft and the
 * attachments live in the panel's model; a send hands them to the pipeline, and the request stays
 * open until the test ends its turn. That lets a test check the state during a send as well as
 * after it. The bar has to be built before its buttons or its log lines can be checked.
 */
#include "ChatPanelFixture.h"

#include "chat/panel/ChatComposerBar.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "hud/PanelActionControl.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QTest>

#include <memory>

namespace {

// Carries preedit text but no commit string, so the composition stays open after the call and the
// document itself does not change.
void typePreedit(QWidget* widget, const QString& preedit)
{
    QInputMethodEvent event(preedit, {});
    QCoreApplication::sendEvent(widget, &event);
}

// The opposite event: its preedit is empty, which ends the composition, and the commit string goes
// into the document at the caret.
void commit(QWidget* widget, const QString& text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace

// The text view on its own: which keys submit, the placeholder and the draft around a
// composition, and where the caret goes when the draft changes from outside.
TEST(ChatViewsComposer, ReturnSubmitsUnlessShiftOrComposing)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool composing;
        bool submits;
        QString textAfter;
    };
    // Modifiers other than Shift still submit, and submitting leaves the text in the view:
    // emptying it is left to whoever handles the signal.
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, false, true, QStringLiteral("ab")},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, false, true, QStringLiteral("ab")},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, false, true, QStringLiteral("ab")},
        {"Alt+Return", Qt::Key_Return, Qt::AltModifier, false, true, QStringLiteral("ab")},
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, false, false, QStringLiteral("ab\n")},
        // Left to the standard handling (an input method takes it before the view).
        {"Return while composing", Qt::Key_Return, Qt::NoModifier, true, false, QStringLiteral("ab\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatComposerTextEdit composer;
        composer.setPlainText(QStringLiteral("ab"));
        // setPlainText leaves the caret at the start; without this move the line break would land
        // before "ab".
        composer.moveCursor(QTextCursor::End);
        int submits = 0;
        QObject::connect(&composer, &ChatComposerTextEdit::submitted, [&] { ++submits; });
        // The preedit text is not part of toPlainText(), which is why the composing case expects
        // "ab" with a line break and no "ni".
        if (c.composing)
            typePreedit(&composer, QStringLiteral("ni"));
        QTest::keyClick(&composer, c.key, c.modifiers);
        EXPECT_EQ(submits, c.submits ? 1 : 0);
        EXPECT_EQ(composer.toPlainText(), c.textAfter);
    }
}

TEST(ChatViewsComposer, PlaceholderIsNotPaintedDuringAComposition)
{
    // Paints a fresh view of fixed size on each call. Two images with the same preedit can then
    // differ by nothing but the placeholder.
    auto render = [](bool withPlaceholder, const QString& preedit) {
        ChatComposerTextEdit composer;
        composer.resize(240, 42);
        if (withPlaceholder)
            composer.setPlaceholder(QStringLiteral("直接问 AI…"));
        if (!preedit.isEmpty())
            typePreedit(&composer, preedit);
        return composer.grab().toImage();
    };
    // Empty: the placeholder shows.
    EXPECT_NE(render(true, QString()), render(false, QString()));
    // Composing: only the composition shows, no placeholder pixels.
    EXPECT_EQ(render(true, QStringLiteral("ni")), render(false, QStringLiteral("ni")));
}

TEST(ChatViewsComposer, DraftChangedOutsideDuringACompositionStaysOut)
{
    ChatComposerTextEdit composer;
    QString draft;
    // Plays the part of the model's draft, but is written from the view alone. It shows what the
    // view reports back, not what synchronize was given.
    QObject::connect(&composer, &QPlainTextEdit::textChanged, [&] { draft = composer.toPlainText(); });
    composer.synchronize(QStringLiteral("hello"), 0);
    typePreedit(&composer, QStringLiteral("ni"));
    // Refused while the preedit is open: replacing the document here would destroy the composition
    // that the user is still typing.
    composer.synchronize(QStringLiteral("dictated"), 0);
    EXPECT_EQ(composer.toPlainText(), QStringLiteral("hello"));
    // The view's next change writes its own text back into the draft.
    commit(&composer, QStringLiteral("你"));
    EXPECT_FALSE(composer.hasPreedit());
    EXPECT_EQ(draft, QStringLiteral("hello你"));
    // Without a composition the draft is taken.
    composer.synchronize(QStringLiteral("dictated"), 0);
    EXPECT_EQ(composer.toPlainText(), QStringLiteral("dictated"));
}

TEST(ChatViewsComposer, CaretGoesToTheEndOnANewTokenElseKeepsItsPlaceClamped)
{
    struct Case {
        const char* name;
        int caret;
        QString draft;
        int token;
        int expected;
    };
    // The first synchronize below uses token 0. With that token the caret keeps its place, limited
    // to the new length: 8 becomes 2 in "hi", and 5 stays 5 in a longer text. Token 1 is new, so
    // the caret goes to 9, the length of "brand new".
    const Case cases[] = {
        {"shorter, same token: clamped", 8, QStringLiteral("hi"), 0, 2},
        {"longer, same token: kept", 5, QStringLiteral("hello there, world"), 0, 5},
        {"new token: at the end", 2, QStringLiteral("brand new"), 1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatComposerTextEdit composer;
        composer.synchronize(QStringLiteral("hello world"), 0);
        QTextCursor cursor = composer.textCursor();
        cursor.setPosition(c.caret);
        composer.setTextCursor(cursor);
        composer.synchronize(c.draft, c.token);
        EXPECT_EQ(composer.toPlainText(), c.draft);
        EXPECT_EQ(composer.textCursor().position(), c.expected);
    }
}

TEST(ChatViewsComposer, FocusTokenAppliesOnceAndOnlyWhenAllowed)
{
    QWidget window;
    auto* composer = new ChatComposerTextEdit(&window);
    auto* other = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    // A widget has keyboard focus only in the active window, and activation arrives later from the
    // window system.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 5000));
    // Another field takes the focus first, so that the composer having it later can be put down to
    // the token.
    other->setFocus();
    bool allowed = false;
    // Captures the flag by reference, so changing it later changes the answer without setting the
    // callback again.
    composer->canRestoreFocus = [&] { return allowed; };
    // Token 1 is used up here although the focus is refused.
    composer->synchronize(QString(), 1);
    // Handles pending events before the check, so a focus change that was merely queued would
    // still be noticed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(composer->hasFocus());
    // Not retried once allowed: only a further token tries again.
    allowed = true;
    composer->synchronize(QStringLiteral("x"), 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(composer->hasFocus());
    // The text is the same as before; the new token alone brings the focus.
    composer->synchronize(QStringLiteral("x"), 2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(composer->hasFocus());
}

namespace {

// The assistant pipeline, scripted: each request waits until the test ends its turn.
struct ScriptedPipeline {
    struct Request {
        QString prompt;
        QList<QUrl> images;
    };
    QList<Request> requests;
    // Held here so that a turn stays open until the test ends it: a QPromise destroyed unfinished
    // cancels its future.
    std::vector<std::shared_ptr<QPromise<void>>> turns;

    std::function<QCoro::Task<>(QString, QList<QUrl>)> submit()
    {
        // Not a coroutine itself: it records the request, then returns the task of waitFor. The
        // request is therefore listed as soon as the call returns, and no suspended frame depends
        // on the lambda's captures. The captured pointer means the pipeline must still exist
        // whenever the function is called.
        return [this](QString prompt, QList<QUrl> images) -> QCoro::Task<> {
            requests.append({prompt, images});
            auto turn = std::make_shared<QPromise<void>>();
            turn->start();
            turns.push_back(turn);
            return waitFor(turn->future());
        };
    }
    // Takes the future by value, so the coroutine frame keeps its own copy while it is suspended.
    static QCoro::Task<> waitFor(QFuture<void> future) { co_await future; }

    // Finishing the promise does not resume the waiting send at once. The short wait and the event
    // processing let the continuation run, so that the caller can check the state right
    // afterwards. Turns are numbered in the order of the sends.
    void endTurn(size_t index)
    {
        turns.at(index)->finish();
        QTest::qWait(20);
        QCoreApplication::processEvents();
    }
};

class ChatViewsSend : public ChatPanelFixture {
protected:
    // Builds the bar on the first call and returns the same one later. The factory has to be set
    // before show(), which creates the panel's content with it. A test that needs other services
    // must not call this, as it would install this factory.
    ChatComposerBar& bar()
    {
        if (!m_bar) {
            ChatPanelController& panel = controller();
            panel.setComposerFactory([this, &panel] {
                return new ChatComposerBar(panel, ChatComposerBar::Services {.submit = pipeline.submit()});
            });
            panel.show(*store);
            m_bar = panel.panel()->findChild<ChatComposerBar*>();
        }
        return *m_bar;
    }

    // Searches by log label because the visible texts change with the language. Gives null if no
    // control has the label.
    PanelActionControl* button(const char* logLabel)
    {
        for (auto* control : bar().findChildren<PanelActionControl*>())
            if (control->logLabel() == QLatin1String(logLabel))
                return control;
        return nullptr;
    }

    // Writes a real PNG of 4 by 4 pixels, so the attachment code gets a URL whose file exists and
    // can be decoded.
    QUrl imageFile(const QString& name)
    {
        const QString folder = root.orvaneFolder() + QStringLiteral("/files");
        QDir().mkpath(folder);
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::green);
        const QString path = folder + QLatin1Char('/') + name;
        image.save(path, "PNG");
        return QUrl::fromLocalFile(path);
    }

    // Turns a missing status into an empty string. Tests that must tell the two apart compare the
    // model's optional with nullopt.
    QString status() { return controller().model().status().value_or(QString()); }

    ScriptedPipeline pipeline;

private:
    // Not owned: the bar is a child of the panel, and this keeps the place where it was found.
    ChatComposerBar* m_bar = nullptr;
};

} // namespace

TEST_F(ChatViewsSend, ADraftIsSentTrimmedAndTheComposerEmptied)
{
    ChatComposerBar& composerBar = bar();
    ChatPanelModel& model = controller().model();
    // Set in the model, not typed: the key press below then submits what the view took over from
    // there.
    model.setDraftText(QStringLiteral(" word \n"));
    QTest::keyClick(composerBar.composer(), Qt::Key_Return);
    ASSERT_EQ(pipeline.requests.size(), 1);
    EXPECT_EQ(pipeline.requests[0].prompt, QStringLiteral("word"));
    EXPECT_TRUE(pipeline.requests[0].images.isEmpty());
    // The turn is still open here, so the draft is emptied on sending and does not wait for the
    // answer.
    EXPECT_EQ(model.draftText(), QString());
    EXPECT_EQ(composerBar.composer()->toPlainText(), QString());
    EXPECT_EQ(status(), QStringLiteral("AI 正在思考..."));
    EXPECT_EQ(log.linesWith(QStringLiteral("panelAction textSubmit label=aiChat.submit")).size(), 1);
    pipeline.endTurn(0);
    EXPECT_EQ(model.activeSendCount(), 0);
    EXPECT_FALSE(model.isSending());
    EXPECT_EQ(model.status(), std::nullopt);
}

TEST_F(ChatViewsSend, NothingToSendChangesNothing)
{
    ChatComposerBar& composerBar = bar();
    controller().model().setDraftText(QStringLiteral("  \n "));
    EXPECT_FALSE(composerBar.canSend());
    EXPECT_FALSE(button("aiChat.sendButton")->isEnabled());
    // Called directly because the disabled button would not let a click through: send() has to
    // refuse a blank draft by itself.
    composerBar.send();
    EXPECT_TRUE(pipeline.requests.isEmpty());
    // The refused draft keeps its blanks; trimming applies to what is sent.
    EXPECT_EQ(controller().model().draftText(), QStringLiteral("  \n "));
    EXPECT_EQ(controller().model().activeSendCount(), 0);
}

TEST_F(ChatViewsSend, ImagesWithoutTextAskForTheirAnalysis)
{
    bar();
    ChatPanelModel& model = controller().model();
    const QList<QUrl> images {imageFile(QStringLiteral("a.png")), imageFile(QStringLiteral("b.png"))};
    controller().appendAttachmentURLs(images, QStringLiteral("file"));
    EXPECT_TRUE(bar().canSend());
    QTest::mouseClick(button("aiChat.sendButton"), Qt::LeftButton);
    ASSERT_EQ(pipeline.requests.size(), 1);
    // With no text a fixed request takes the prompt's place, so the pipeline does not get an empty
    // one.
    EXPECT_EQ(pipeline.requests[0].prompt, QStringLiteral("请分析这些图片。"));
    EXPECT_EQ(pipeline.requests[0].images, images);
    // Sending moves the images from the pending list to the transient one, where they remain while
    // the turn is open.
    EXPECT_TRUE(model.pendingAttachmentURLs().isEmpty());
    EXPECT_EQ(model.transientAttachmentURLs(), images);
}

TEST_F(ChatViewsSend, OverlappingSendsCountDown)
{
    bar();
    ChatPanelModel& model = controller().model();
    model.setDraftText(QStringLiteral("first"));
    bar().send();
    model.setDraftText(QStringLiteral("second"));
    bar().send();
    // The count appears in the status once a second send overlaps the first. When one of them
    // ends, the wording changes from current to remaining, with 1 left.
    EXPECT_EQ(status(), QStringLiteral("AI 正在处理中（当前 2 条）..."));
    EXPECT_EQ(model.activeSendCount(), 2);
    EXPECT_TRUE(bar().attachmentControlsDisabled());
    pipeline.endTurn(0);
    EXPECT_EQ(status(), QStringLiteral("AI 正在处理中（剩余 1 条）..."));
    EXPECT_TRUE(model.isSending());
    pipeline.endTurn(1);
    // The status goes away with the last open turn, not with the first one that ends.
    EXPECT_EQ(model.status(), std::nullopt);
    EXPECT_FALSE(bar().attachmentControlsDisabled());
}

TEST_F(ChatViewsSend, AttachmentButtonsFollowTheLimitAndThePicker)
{
    bar();
    ChatPanelModel& model = controller().model();
    QList<QUrl> images;
    // Four images reach the limit, as the counter's "4/4" shows.
    for (int i = 0; i < 4; ++i)
        images.append(imageFile(QStringLiteral("%1.png").arg(i)));
    controller().appendAttachmentURLs(images, QStringLiteral("file"));
    auto* counter = bar().findChild<QLabel*>(QStringLiteral("chatAttachmentCounter"));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->text(), QStringLiteral("4/4"));
    EXPECT_FALSE(button("aiChat.captureAttachment")->isEnabled());
    EXPECT_FALSE(button("aiChat.chooseAttachment")->isEnabled());
    // A disabled control does nothing.
    QTest::mouseClick(button("aiChat.chooseAttachment"), Qt::LeftButton);
    EXPECT_FALSE(model.isPickingAttachment());
    controller().removeManualAttachment(images[3]);
    EXPECT_EQ(counter->text(), QStringLiteral("3/4"));
    EXPECT_TRUE(button("aiChat.captureAttachment")->isEnabled());
    EXPECT_TRUE(button("aiChat.chooseAttachment")->isEnabled());
    // While a picker is open: both disabled, sending still possible.
    model.setDraftText(QStringLiteral("look"));
    // Sets the flag by hand, so no file dialog opens. With three images the limit is not reached,
    // and the picker alone must disable both buttons.
    model.setIsPickingAttachment(true);
    EXPECT_FALSE(button("aiChat.captureAttachment")->isEnabled());
    EXPECT_FALSE(button("aiChat.chooseAttachment")->isEnabled());
    EXPECT_TRUE(button("aiChat.sendButton")->isEnabled());
    model.setIsPickingAttachment(false);
}

TEST_F(ChatViewsSend, APressInTheComposerChoosesItOnlyWhileExpanded)
{
    ChatComposerBar& composerBar = bar();
    ChatPanelModel& model = controller().model();
    controller().minimize(QStringLiteral("test"));
    // Sent to the viewport, the child widget of a text view that receives the mouse events.
    QTest::mousePress(composerBar.composer()->viewport(), Qt::LeftButton);
    EXPECT_FALSE(model.isComposerVoiceDestination());
    EXPECT_TRUE(log.linesWith(QStringLiteral("focusInput source=composerTextViewMouseDown")).isEmpty());
    controller().restoreFromMinimized(false, false);
    QTest::mousePress(composerBar.composer()->viewport(), Qt::LeftButton);
    // The press activates the panel through the window system, so both the voice destination and
    // the focus are checked after the window has become active.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().panel()->isActiveWindow(); }, 5000));
    advance(ms(0));
    EXPECT_TRUE(model.isComposerVoiceDestination());
    EXPECT_TRUE(composerBar.composer()->hasFocus());
    // One line for two presses: the one made while minimized must not have been logged.
    EXPECT_EQ(log.linesWith(QStringLiteral("focusInput source=composerTextViewMouseDown")).size(), 1);
}

// The screenshot button's help names the key bound now, in the interface language.
TEST_F(ChatViewsSend, TheScreenshotHelpFollowsARebindingAndALanguageSwitch)
{
    // The tooltips below are the Chinese and English catalogue texts, whatever the run's locale.
    InterfaceLanguagePreferences& languages = InterfaceLanguagePreferences::shared();
    // The selection is shared by the whole process, so it is remembered here and put back at the
    // end of the test.
    const InterfaceLanguage previous = languages.selection();
    languages.select(InterfaceLanguage::SimplifiedChinese);
    QString shortcut = QStringLiteral("Right Ctrl + P");
    // Builds its own bar, since the one from bar() has no screenshotShortcutText. For the same
    // reason the button is searched for by hand below and not with button(), which goes through
    // bar().
    ChatPanelController& panel = controller();
    panel.setComposerFactory([&] {
        return new ChatComposerBar(panel, ChatComposerBar::Services {
            .submit = pipeline.submit(), .screenshotShortcutText = [&] { return shortcut; }});
    });
    panel.show(*store);
    auto* composerBar = panel.panel()->findChild<ChatComposerBar*>();
    ASSERT_TRUE(composerBar);
    PanelActionControl* screenshot = nullptr;
    for (auto* control : composerBar->findChildren<PanelActionControl*>())
        if (control->logLabel() == QLatin1String("aiChat.captureAttachment"))
            screenshot = control;
    ASSERT_TRUE(screenshot);
    EXPECT_EQ(screenshot->toolTip(), QStringLiteral("部分截屏（Right Ctrl + P）"));

    // The service captures this string by reference, but nothing announces the change. The tooltip
    // is renewed by shortcutsChanged().
    shortcut = QStringLiteral("F9");
    composerBar->shortcutsChanged();
    EXPECT_EQ(screenshot->toolTip(), QStringLiteral("部分截屏（F9）"));
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::English);
    QCoreApplication::processEvents();
    EXPECT_EQ(screenshot->toolTip(), QStringLiteral("Partial Screenshot (F9)"));
    languages.select(previous);
}
