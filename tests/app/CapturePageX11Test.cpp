#include "ProgramOnDesktop.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace desktop_e2e;

namespace {

// The real program's capture page on a private desktop: its buttons pressed over the
// accessibility bus, speech played into the sound server's null sink, the speech and
// model peers on loopback, the clipboard read back by another X client.
class CapturePageX11 : public ProgramOnDesktop {
protected:
    // Diagnostic logging on by the hidden gesture (six quick presses of the sidebar title),
    // then the capture page.
    void openCapturePage()
    {
        ASSERT_TRUE(activateWindowOf(session.display().toLocal8Bit(), program.processId()));
        const auto named = [](const QString& name) { return [name](const QString& n) { return n == name; }; };
        std::optional<AccessibleElement> title;
        ASSERT_TRUE(waitUntil([&] { return (title = showingNamed(named(QStringLiteral("Vocari")), nullptr, pushButtonRole)).has_value(); }, 20s));
        // A loaded machine can stretch a gap between presses past the gesture's limit: the
        // user tries again, and so does the test, while the page's row is still missing.
        std::optional<AccessibleElement> row;
        for (int attempt = 0; attempt < 3 && !row; ++attempt) {
            // An accessible press is an animated click that a second press within 0.1 s
            // would merge into the first.
            for (int press = 0; press < 6; ++press) {
                ASSERT_TRUE(atspi->press(*title));
                pump(300ms);
            }
            waitUntil([&] { return (row = showingNamed(named(captureTitle), nullptr, pushButtonRole)).has_value(); }, 10s);
        }
        QStringList names;
        showingNamed([&](const QString& n) { names.append(n); return false; });
        ASSERT_TRUE(row) << "diagnostic logging never came on; shown: " << names.join(QStringLiteral(" | ")).toStdString();
        ASSERT_TRUE(atspi->press(*row));
        ASSERT_TRUE(waitUntil([&] { return composerButton(voiceTitle).has_value(); }, 20s)) << "the capture page never showed";
        // The windows the HUD's checks compare with, counted again once the gesture's toast
        // ("日志模式已开启", a window for a few seconds) has gone: counted at the launch or
        // while it shows, a check would depend on when the toast went. On a slow start it
        // may have gone already.
        waitUntil([&] { return showingNamed(named(QStringLiteral("日志模式已开启"))).has_value(); }, 3s);
        ASSERT_TRUE(waitUntil([&] { return !showingNamed(named(QStringLiteral("日志模式已开启"))).has_value(); }, 20s));
        pump(500ms);
        windowsBefore = showingWindows(*accessibility, *atspi, *programElement);
    }

    // The composer's button whose name ends with `title` (its glyph comes first).
    std::optional<AccessibleElement> composerButton(const QString& title)
    {
        return showingNamed([&](const QString& n) { return n.endsWith(title); }, nullptr, pushButtonRole);
    }

    void pressComposerButton(const QString& title)
    {
        std::optional<AccessibleElement> button;
        ASSERT_TRUE(waitUntil([&] { return (button = composerButton(title)).has_value(); }, 20s)) << "no button " << title.toStdString();
        ASSERT_TRUE(atspi->press(*button));
    }

    // A recording started from the page's button, with speech played into it.
    void dictateFromThePage()
    {
        ASSERT_TRUE(waitUntil([&] { return !recording(); }, 20s)) << "the last recording never ended";
        ASSERT_NO_FATAL_FAILURE(pressComposerButton(voiceTitle));
        ASSERT_TRUE(waitUntil([&] { return recording(); }, 20s)) << "no recording started";
        // The button turns into the stop once the recorder runs.
        ASSERT_TRUE(waitUntil([&] { return composerButton(stopTitle).has_value(); }, 20s));
        pump(500ms);
        ASSERT_EQ(runTool(QStringLiteral("paplay"), {QStringLiteral("--device=") + PulseAudioTestServer::sinkName(), speechFile}, environment), 0);
    }

    QJsonArray storedNotes()
    {
        QFile file(environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Orvane/store.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("notes")).toArray();
    }

    const QString captureTitle = QStringLiteral("语音转文本");
    const QString voiceTitle = QStringLiteral("语音输入");
    const QString stopTitle = QStringLiteral("停止语音");
};

} // namespace

// Dictating from the page's own button: the spoken input becomes a note in the timeline;
// its copy button puts the text on the X clipboard for another client; a second recording
// cleared before its stop leaves no note, reaches neither peer and pastes nothing.
TEST_F(CapturePageX11, ADictationFromThePageIsKeptCopiedAndAClearedOneLeavesNoTrace)
{
    Launch how;
    how.defaults.insert(QStringLiteral("Orvane.interfaceLanguage"), QStringLiteral("zh-Hans"));
    ASSERT_NO_FATAL_FAILURE(launch(how));
    ASSERT_NO_FATAL_FAILURE(openCapturePage());

    ASSERT_NO_FATAL_FAILURE(dictateFromThePage());
    ASSERT_NO_FATAL_FAILURE(pressComposerButton(stopTitle));
    ASSERT_TRUE(speech.waitForRequests(1, 30s)) << "the speech peer heard nothing";
    EXPECT_GT(loudestSample(speech.requests().first()), 1000) << "the recording is silent";
    std::optional<AccessibleElement> bubbleText;
    EXPECT_TRUE(waitUntil([&] { return (bubbleText = showingNamed([](const QString& n) { return n == polished; })).has_value(); }, 40s))
        << "no note with the dictated text" << peerRequests();
    ASSERT_TRUE(waitUntil([&] { return storedNotes().size() == 1; }, 20s));
    EXPECT_EQ(storedNotes().first().toObject().value(QStringLiteral("text")).toString(), polished);
    EXPECT_EQ(fieldValue(), QStringLiteral("ab")) << "the other application's field was typed into";
    EXPECT_TRUE(hudGone()) << "the HUD stays after the dictation";

    std::optional<AccessibleElement> copy;
    ASSERT_TRUE(waitUntil([&] { return (copy = showingNamed([](const QString& n) { return n == QStringLiteral("复制"); }, nullptr, pushButtonRole)).has_value(); }, 20s));
    ASSERT_TRUE(atspi->press(*copy));
    QByteArray copied;
    EXPECT_TRUE(waitUntil([&] { return (copied = clipboard(QStringLiteral("text/plain"))) == polished.toUtf8(); }, 20s))
        << copied.constData();
    EXPECT_TRUE(waitUntil([&] { return showingNamed([](const QString& n) { return n == QStringLiteral("已复制"); }, nullptr, pushButtonRole).has_value(); }, 5s));

    const qsizetype heard = speech.requestCount();
    const qsizetype polishedBefore = model.requestCount();
    ASSERT_NO_FATAL_FAILURE(dictateFromThePage());
    ASSERT_NO_FATAL_FAILURE(pressComposerButton(QStringLiteral("清空")));
    EXPECT_TRUE(waitUntil([&] { return !recording(); }, 20s)) << "the recording goes on after the clear";
    EXPECT_TRUE(waitUntil([&] { return composerButton(voiceTitle).has_value(); }, 20s));
    // Time for anything the cleared input could still have sent, stored or pasted.
    pump(3s);
    EXPECT_EQ(speech.requestCount(), heard);
    EXPECT_EQ(model.requestCount(), polishedBefore);
    EXPECT_EQ(storedNotes().size(), 1);
    EXPECT_EQ(fieldValue(), QStringLiteral("ab"));
    EXPECT_EQ(clipboard(QStringLiteral("text/plain")), polished.toUtf8());
    EXPECT_TRUE(hudGone()) << "the HUD stays after the clear";
}
