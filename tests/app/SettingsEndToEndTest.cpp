#include "ProgramOnDesktop.h"

#include "hotkeys/HotKeyAction.h"

#include <gtest/gtest.h>

#include <QSettings>

using namespace std::chrono_literals;
using namespace desktop_e2e;

namespace {

constexpr xcb_keycode_t leftControl = 37, leftAlt = 64, keyC = 54, keyJ = 44, keyK = 45;
// Key positions of the stored bindings.
constexpr std::uint32_t positionJ = 38, positionK = 40;

const QString dictationChip = QStringLiteral("编辑语音输入快捷键 ");
const QString captureCell = QStringLiteral("按下快捷键…");

// The real program's settings page on a private desktop: "设置" and the dictation
// shortcut's key caps are pressed over AT-SPI, new combinations are typed on the X server's
// keyboard while Orvane's window is active.
class SettingsEndToEnd : public ProgramOnDesktop {
protected:
    void launchInChinese()
    {
        Launch how;
        how.defaults.insert(QStringLiteral("Orvane.interfaceLanguage"), QStringLiteral("zh-Hans"));
        launch(how);
    }

    void openSettings()
    {
        ASSERT_NO_FATAL_FAILURE(openSection(QStringLiteral("设置")));
        ASSERT_TRUE(waitUntil([&] { return showingNamed([](const QString& n) { return n.startsWith(dictationChip); }).has_value(); }, 20s));
    }

    // The dictation shortcut as its key caps name it; empty while its capture cell shows.
    QString dictationKeyCaps()
    {
        QString name;
        if (!showingNamed([](const QString& n) { return n.startsWith(dictationChip); }, &name))
            return {};
        return name.mid(dictationChip.size());
    }

    // Presses the key caps with Orvane's window active and waits for the capture cell.
    void beginCapture()
    {
        ASSERT_TRUE(activateWindowOf(session.display().toLocal8Bit(), program.processId()));
        const auto chip = showingNamed([](const QString& n) { return n.startsWith(dictationChip); });
        ASSERT_TRUE(chip);
        ASSERT_TRUE(atspi->press(*chip));
        ASSERT_TRUE(waitUntil([&] { return showingNamed([](const QString& n) { return n == captureCell; }).has_value(); }, 20s));
    }

    void type(std::initializer_list<xcb_keycode_t> modifiers, xcb_keycode_t key)
    {
        for (const xcb_keycode_t modifier : modifiers)
            keyboard->key(modifier, true);
        keyboard->tap(key);
        for (const xcb_keycode_t modifier : modifiers)
            keyboard->key(modifier, false);
    }

    // The dictation binding in the user defaults file.
    QJsonObject storedDictationBinding() const
    {
        QSettings defaults(environment.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Orvane/Orvane.conf"),
                           QSettings::IniFormat);
        return QJsonDocument::fromJson(defaults.value(QStringLiteral("Orvane.hotkey.voiceInput")).toByteArray()).object();
    }
    bool storedDictationKeyBecomes(std::uint32_t position)
    {
        return waitUntil([&] {
            const QJsonObject binding = storedDictationBinding();
            return binding.value(QStringLiteral("keyCode")).toInteger() == position
                && binding.value(QStringLiteral("modifiers")).toInteger() == (CarbonModifier::control | CarbonModifier::option);
        }, 10s);
    }
};

} // namespace

// A combination typed into the open capture cell replaces the dictation key at once: the key
// caps and the stored defaults show it, it dictates from another application while the key
// that played Fn no longer does. A combination another client grabs is still captured
// (the cell sees the whole display) and the page says that it is taken.
TEST_F(SettingsEndToEnd, ACapturedShortcutWorksAtOnceAndOneHeldElsewhereIsReported)
{
    ASSERT_NO_FATAL_FAILURE(launchInChinese());
    ASSERT_NO_FATAL_FAILURE(openSettings());
    EXPECT_EQ(dictationKeyCaps(), QStringLiteral("Right Ctrl"));

    ASSERT_NO_FATAL_FAILURE(beginCapture());
    type({leftControl, leftAlt}, keyK);
    QString caps;
    EXPECT_TRUE(waitUntil([&] { return (caps = dictationKeyCaps()) == QStringLiteral("Ctrl + Alt + K"); }, 20s)) << caps.toStdString();
    EXPECT_TRUE(storedDictationKeyBecomes(positionK)) << QJsonDocument(storedDictationBinding()).toJson().constData();

    // In another application: Right Ctrl starts nothing, the new combination records and
    // a second press sends the recording.
    ASSERT_TRUE(activateWindowOf(session.display().toLocal8Bit(), target.processId()));
    keyboard->tap(rightControl);
    EXPECT_FALSE(waitUntil([&] { return recording(); }, 2s)) << "Right Ctrl still dictates";
    type({leftControl, leftAlt}, keyK);
    ASSERT_TRUE(waitUntil([&] { return recording(); }, 20s)) << "the new shortcut started no recording";
    EXPECT_TRUE(waitUntil([&] { return showingWindows(*accessibility, *atspi, *programElement) > windowsBefore; }, 10s))
        << "no HUD";
    pump(500ms);
    ASSERT_EQ(runTool(QStringLiteral("paplay"), {QStringLiteral("--device=") + PulseAudioTestServer::sinkName(), speechFile}, environment), 0);
    type({leftControl, leftAlt}, keyK);
    ASSERT_TRUE(speech.waitForRequests(1, 30s)) << "the speech peer heard nothing";
    EXPECT_EQ(speech.requests().first().json().value(QStringLiteral("input_audio")).toObject().value(QStringLiteral("format")).toString(),
              QStringLiteral("wav"));
    EXPECT_GT(loudestSample(speech.requests().first()), 1000) << "the recording is silent";
    ASSERT_TRUE(hudGone());

    // Another client holds Ctrl+Alt+J: the capture still gets it, keeps it and says so.
    XcbConnection other(session.display().toLocal8Bit());
    xcb_grab_key(other.get(), 0, other.root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, keyJ, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    ASSERT_TRUE(other.sync());
    ASSERT_NO_FATAL_FAILURE(beginCapture());
    type({leftControl, leftAlt}, keyJ);
    EXPECT_TRUE(waitUntil([&] {
        return showingNamed([](const QString& n) { return n == QStringLiteral("部分快捷键注册失败，请检查系统快捷键冲突后重试。"); }).has_value();
    }, 20s)) << "no conflict text";
    EXPECT_EQ(dictationKeyCaps(), QStringLiteral("Ctrl + Alt + J"));
    EXPECT_TRUE(storedDictationKeyBecomes(positionJ)) << QJsonDocument(storedDictationBinding()).toJson().constData();
}

// A capture left open when the user switches to another application takes nothing typed
// there: Ctrl+C in that application leaves the shortcut as it was and the cell closes.
TEST_F(SettingsEndToEnd, ACaptureLeftOpenTakesNothingTypedInAnotherApplication)
{
    ASSERT_NO_FATAL_FAILURE(launchInChinese());
    ASSERT_NO_FATAL_FAILURE(openSettings());
    ASSERT_NO_FATAL_FAILURE(beginCapture());

    ASSERT_TRUE(activateWindowOf(session.display().toLocal8Bit(), target.processId()));
    type({leftControl}, keyC);
    QString caps;
    EXPECT_TRUE(waitUntil([&] { return !(caps = dictationKeyCaps()).isEmpty(); }, 20s)) << "the capture cell stays open";
    EXPECT_EQ(caps, QStringLiteral("Right Ctrl"));
    EXPECT_FALSE(showingNamed([](const QString& n) { return n == captureCell; }).has_value());
    EXPECT_TRUE(storedDictationBinding().isEmpty() || storedDictationBinding().value(QStringLiteral("keyCode")).toInteger() == functionKeyCode)
        << QJsonDocument(storedDictationBinding()).toJson().constData();

    // The hot keys are back: Right Ctrl dictates in that application again.
    keyboard->tap(rightControl);
    EXPECT_TRUE(waitUntil([&] { return recording(); }, 20s)) << "the hot keys were not resumed";
}
