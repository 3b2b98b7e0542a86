#include "ProgramOnDesktop.h"

#include <QImage>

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

    static constexpr xcb_keycode_t keyZ = 52, keyQ = 24, keyX = 53;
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

namespace {

// Whether a window that bypasses the window manager covers the whole screen (the region
// selection's overlay).
bool screenCovered(const QByteArray& display)
{
    XcbConnection x(display);
    const auto root = x.reply<xcb_get_geometry_reply_t>(xcb_get_geometry(x.get(), x.root()).sequence);
    const auto tree = x.reply<xcb_query_tree_reply_t>(xcb_query_tree(x.get(), x.root()).sequence);
    if (!root || !tree)
        return false;
    const xcb_window_t* windows = xcb_query_tree_children(tree.get());
    for (int index = 0; index < xcb_query_tree_children_length(tree.get()); ++index) {
        const auto attributes = x.reply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(x.get(), windows[index]).sequence);
        const auto geometry = x.reply<xcb_get_geometry_reply_t>(xcb_get_geometry(x.get(), windows[index]).sequence);
        if (attributes && geometry && attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE
            && geometry->width == root->width && geometry->height == root->height)
            return true;
    }
    return false;
}

} // namespace

// The partial-screenshot key (Fn + P) opens the region selection; the region dragged is
// attached to the composer as an image of that size, kept under Screenshots/ and copied
// to the clipboard, and the panel expands with the composer; nothing is sent.
TEST_F(ChatViewsX11, ThePartialScreenshotKeyAttachesTheDraggedRegionToTheComposer)
{
    Launch how;
    how.defaults.insert(QStringLiteral("Orvane.interfaceLanguage"), QStringLiteral("zh-Hans"));
    ASSERT_NO_FATAL_FAILURE(launch(how));
    ASSERT_TRUE(waitUntil([&] { return named(chatTabName).has_value(); }, 30s)) << "no tab after sign-in; shown: " << shownNames();
    const QString folder = environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Orvane/Screenshots");
    const QStringList before = QDir(folder).entryList(QDir::Files);

    constexpr xcb_keycode_t keyP = 33;
    keyboard->key(rightControl, true);
    pump(150ms);
    keyboard->tap(keyP);
    pump(150ms);
    keyboard->key(rightControl, false);
    ASSERT_TRUE(waitUntil([&] { return screenCovered(session.display().toLocal8Bit()); }, 20s))
        << "no region selection opened; recording " << recording() << "; shown: " << shownNames();

    // A drag from (200, 300) to (440, 420): a 240 × 120 region.
    {
        XcbConnection x(session.display().toLocal8Bit());
        const auto move = [&](int px, int py) {
            xcb_test_fake_input(x.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.root(), std::int16_t(px), std::int16_t(py), 0);
            x.sync();
            pump(50ms);
        };
        move(200, 300);
        xcb_test_fake_input(x.get(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        x.sync();
        pump(50ms);
        move(320, 360);
        move(440, 420);
        xcb_test_fake_input(x.get(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        x.sync();
    }

    QStringList added;
    ASSERT_TRUE(waitUntil([&] {
        added = QDir(folder).entryList(QDir::Files);
        for (const QString& name : before)
            added.removeAll(name);
        return !added.isEmpty();
    }, 20s)) << "no screenshot kept; shown: " << shownNames();
    ASSERT_EQ(added.size(), 1) << added.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(QImage(folder + QLatin1Char('/') + added.first()).size(), QSize(240, 120));
    EXPECT_TRUE(waitUntil([&] { return composer().has_value(); }, 20s)) << "the panel did not expand; shown: " << shownNames();
    EXPECT_TRUE(waitUntil([&] { return named(QStringLiteral("截图已添加并复制，可粘贴到其他 App。补充文字或语音后再发送。")).has_value(); }, 20s))
        << shownNames();
    QImage copied;
    EXPECT_TRUE(waitUntil([&] { return (copied = QImage::fromData(clipboard(QStringLiteral("image/png")), "PNG")).size() == QSize(240, 120); }, 15s))
        << copied.width() << "x" << copied.height();
    EXPECT_EQ(model.requestCount(), 0);
}
