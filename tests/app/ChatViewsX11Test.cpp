#include "ProgramOnDesktop.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace desktop_e2e;

namespace {

// The real program's chat panel on a private desktop with a window manager: the tab shown
// after sign-in clicked through XTest, the composer filled and sent over the accessibility
// bus, the assistant's model a loopback Responses peer that streams an answer with a bash
// block, the block's copy read back by another X client.
class ChatViewsX11 : public ProgramOnDesktop {
protected:
    void SetUp() override
    {
        ProgramOnDesktop::SetUp();
        model.setHandler([this](const LoopbackHttpRequest& request) { return responsesAnswer(request, answer, 8); });
    }

    // The model requests that carry `text` (the turn's question among the history).
    qsizetype asked(const QString& text)
    {
        qsizetype count = 0;
        for (const LoopbackHttpRequest& request : model.requests())
            count += request.body.contains(text.toUtf8()) ? 1 : 0;
        return count;
    }

    bool insertText(const AccessibleElement& element, const QString& text)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(element.busName, element.objectPath,
            QStringLiteral("org.a11y.atspi.EditableText"), QStringLiteral("InsertText"));
        call.setArguments({0, text, int(text.size())});
        const QDBusMessage reply = atspi->bus.call(call, QDBus::Block, 2000);
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    static constexpr xcb_keycode_t keyZ = 52, keyQ = 24, keyX = 53, returnKey = 36;
    QString answer = QStringLiteral("Run:\n```bash\nls -la\n```");
};

TEST_F(ChatViewsX11, ATypedRequestIsAnsweredInThePanelAndItsBlockIsCopied)
{
    Launch how;
    how.defaults.insert(QStringLiteral("Orvane.interfaceLanguage"), QStringLiteral("zh-Hans"));
    ASSERT_NO_FATAL_FAILURE(launch(how));
    ASSERT_NO_FATAL_FAILURE(expandChatPanel());

    // Expanded: the composer takes the request over the accessibility bus, then "发送".
    std::optional<AccessibleElement> field = composer();
    ASSERT_TRUE(field);
    ASSERT_TRUE(insertText(*field, QStringLiteral("列出文件")));
    std::optional<AccessibleElement> send;
    ASSERT_TRUE(waitUntil([&] { return (send = named(QStringLiteral("发送"), pushButtonRole)).has_value(); }, 10s));
    ASSERT_TRUE(atspi->press(*send));
    ASSERT_TRUE(waitUntil([&] { return asked(QStringLiteral("列出文件")) > 0; }, 40s)) << peerRequests();

    // The request shows in the panel, then the stored answer with its "命令" block.
    ASSERT_TRUE(waitUntil([&] { return named(QStringLiteral("列出文件")).has_value(); }, 20s));
    ASSERT_TRUE(waitUntil([&] { return named(QStringLiteral("命令")).has_value() && named(QStringLiteral("ls -la")).has_value(); }, 30s));
    std::optional<AccessibleElement> copyBlock;
    ASSERT_TRUE(waitUntil([&] { return (copyBlock = named(QStringLiteral("复制这段内容"), pushButtonRole)).has_value(); }, 10s));
    ASSERT_TRUE(atspi->press(*copyBlock));
    EXPECT_TRUE(waitUntil([&] { return clipboard(QStringLiteral("text/plain")) == "ls -la"; }, 15s))
        << clipboard(QStringLiteral("text/plain")).constData();

    // A click into the composer, typed keys and Return send a second turn.
    ASSERT_TRUE((field = clickComposer())) << "the composer never took the keyboard";
    for (const xcb_keycode_t key : {keyZ, keyQ, keyX})
        keyboard->tap(key);
    ASSERT_TRUE(waitUntil([&] { return EndToEnd::fieldValue(*accessibility, *field) == QStringLiteral("zqx"); }, 10s))
        << EndToEnd::fieldValue(*accessibility, *field).toStdString();
    keyboard->tap(returnKey);
    ASSERT_TRUE(waitUntil([&] { return asked(QStringLiteral("zqx")) > 0; }, 40s)) << peerRequests();

    // Escape collapses the panel to its tab.
    ASSERT_TRUE(waitUntil([&] { return named(QStringLiteral("ls -la")).has_value(); }, 20s));
    keyboard->tap(escape);
    EXPECT_TRUE(waitUntil([&] { return !composer().has_value() && named(chatTabName).has_value(); }, 20s))
        << "composer shown " << composer().has_value() << ", tab shown " << named(chatTabName).has_value() << "; shown: " << shownNames();
}

} // namespace
