#include "ProgramOnDesktop.h"

#include "onboarding/OnboardingCoordinator.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace desktop_e2e;

namespace {

constexpr int enabledState = 8;

// The real program with fresh data: after the sign-in its first-run guide shows, and the
// practices run on the real keys, recorder and peers while the guide's window has the
// keyboard. The speech peer hears the dictation practice, the screen practice's question,
// then a dictation into the other application.
class OnboardingEndToEnd : public ProgramOnDesktop {
protected:
    void SetUp() override
    {
        ProgramOnDesktop::SetUp();
        transcripts = {spoken, question, spoken};
        model.setHandler([this](const LoopbackHttpRequest& request) {
            if (request.path().endsWith("/responses"))
                return responsesAnswer(request, screenAnswer);
            if (!request.path().endsWith("/chat/completions"))
                return LoopbackHttpReply::json(404, {{"error", "unexpected"}});
            return LoopbackHttpReply::sse({chunk(polished), "[DONE]"});
        });
    }

    // The program's main window (the guide's) has the keyboard.
    void activateGuide()
    {
        ASSERT_TRUE(activateWindowOf(session.display().toLocal8Bit(), program.processId()));
        ASSERT_TRUE(waitUntil([&] {
            for (const AccessibleElement& window : children(*accessibility, *programElement)) {
                if (AtSpi::has(atspi->states(window), activeState))
                    return true;
            }
            return false;
        }, 20s)) << "the guide's window never became active";
    }

    std::optional<AccessibleElement> showingButtonNamed(const QString& title)
    {
        std::optional<AccessibleElement> button;
        waitUntil([&] { return (button = showingNamed([&](const QString& n) { return n == title; }, nullptr, pushButtonRole)).has_value(); }, 20s);
        return button;
    }

    // The text of the guide's editable practice result; empty when it is not showing.
    QString practiceResult()
    {
        const auto editor = showingNamed([](const QString& n) { return n == QStringLiteral("练习结果，可编辑"); });
        return editor ? EndToEnd::fieldValue(*accessibility, *editor) : QString();
    }

    QJsonObject storedProgress()
    {
        QSettings defaults(environment.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Orvane/Orvane.conf"), QSettings::IniFormat);
        return QJsonDocument::fromJson(defaults.value(QStringLiteral("vocari.onboarding.progress")).toByteArray()).object();
    }

    // The size of the guide's window as the X server has it.
    QSize guideWindowSize()
    {
        XcbConnection x(session.display().toLocal8Bit());
        const xcb_window_t window = largestWindowOf(x, program.processId());
        const auto geometry = window ? x.reply<xcb_get_geometry_reply_t>(xcb_get_geometry(x.get(), window).sequence) : nullptr;
        return geometry ? QSize(geometry->width, geometry->height) : QSize();
    }

    QList<LoopbackHttpRequest> responsesRequests() const
    {
        QList<LoopbackHttpRequest> found;
        for (const LoopbackHttpRequest& request : model.requests()) {
            if (request.path().endsWith("/responses"))
                found.append(request);
        }
        return found;
    }

    const QString question = QStringLiteral("右边这条消息是什么意思");
    const QString explanation = QStringLiteral("对方想把聊天改到周五，需要多一天看提案。");
    const QString screenAnswer = QJsonDocument(QJsonObject {{"visibleMessage", OnboardingCoordinator::practiceMessage},
                                                            {"explanation", explanation}})
                                     .toJson(QJsonDocument::Compact);
};

} // namespace

// A new user's first launch: the guide shows after the sign-in and its permissions page is
// left for later over AT-SPI. With the guide's window active, the dictation key records
// spoken Chinese for the practice: the guide shows the polished text, "继续" is enabled, the
// stored progress has dictation completed and the other application's field is untouched.
// The screen practice sends a PNG of the guide's window only and shows the explanation.
// Then, with the other application active, the same key dictates into its field.
TEST_F(OnboardingEndToEnd, ThePracticesRunOnTheRealKeysInTheGuideAndTheKeyStillDictatesElsewhere)
{
    Launch how;
    how.guideFinished = false;
    how.defaults.insert(QStringLiteral("Orvane.interfaceLanguage"), QStringLiteral("zh-Hans"));
    ASSERT_NO_FATAL_FAILURE(launch(how));
    ASSERT_EQ(runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("cmn"), QStringLiteral("-w"), speechFile,
                                                    QStringLiteral("请把这个文件发给我")},
                      environment),
              0);

    const auto later = showingButtonNamed(QStringLiteral("稍后设置"));
    ASSERT_TRUE(later) << "the guide did not show";
    ASSERT_TRUE(atspi->press(*later));
    ASSERT_TRUE(showingButtonNamed(QStringLiteral("跳过这一步"))) << "the guide stayed on the permissions page";

    // The dictation practice.
    ASSERT_NO_FATAL_FAILURE(activateGuide());
    ASSERT_NO_FATAL_FAILURE(dictate());
    QString result;
    EXPECT_TRUE(waitUntil([&] { return (result = practiceResult()) == polished; }, 40s))
        << result.toStdString() << peerRequests() << "; shows now: " << shownNow().join(QStringLiteral(" | ")).toStdString();
    const auto next = showingButtonNamed(QStringLiteral("继续"));
    ASSERT_TRUE(next) << "shown: " << shownNow().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(waitUntil([&] { return AtSpi::has(atspi->states(*next), enabledState); }, 10s))
        << "继续 stays disabled; shown: " << shownNow().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(waitUntil([&] { return storedProgress().value(QStringLiteral("completed")).toArray().contains(1); }, 10s))
        << QJsonDocument(storedProgress()).toJson(QJsonDocument::Compact).constData();
    EXPECT_EQ(fieldValue(), QStringLiteral("ab"));

    // The screen practice.
    ASSERT_TRUE(atspi->press(*next));
    ASSERT_TRUE(waitUntil([&] { return showingNamed([](const QString& n) { return n == OnboardingCoordinator::practiceMessage; }).has_value(); }, 20s))
        << "the screen page did not show";
    ASSERT_NO_FATAL_FAILURE(activateGuide());
    const QSize guideSize = guideWindowSize();
    ASSERT_TRUE(guideSize.isValid());
    ASSERT_NO_FATAL_FAILURE(startAssistantRecording());
    ASSERT_NO_FATAL_FAILURE(speakAndStop());
    ASSERT_TRUE(waitUntil([&] { return !responsesRequests().isEmpty(); }, 40s)) << "the screen question never reached the model" << peerRequests();
    const QJsonArray input = responsesRequests().first().json().value(QStringLiteral("input")).toArray();
    const QJsonArray content = input.last().toObject().value(QStringLiteral("content")).toArray();
    ASSERT_EQ(content.size(), 2) << QJsonDocument(input).toJson(QJsonDocument::Compact).left(300).constData();
    EXPECT_EQ(content.at(0).toObject().value(QStringLiteral("text")).toString(), question);
    const QString url = content.at(1).toObject().value(QStringLiteral("image_url")).toString();
    const QString prefix = QStringLiteral("data:image/png;base64,");
    ASSERT_TRUE(url.startsWith(prefix)) << url.left(40).toStdString();
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(QByteArray::fromBase64(url.mid(prefix.size()).toLatin1()), "PNG"));
    EXPECT_EQ(picture.size(), guideSize);
    EXPECT_TRUE(waitUntil([&] { return showingNamed([&](const QString& n) { return n.contains(explanation); }).has_value(); }, 20s))
        << "the explanation is not shown" << peerRequests() << "; shows now: " << shownNow().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(fieldValue(), QStringLiteral("ab"));

    // With the other application active, the key dictates into its field as before.
    ASSERT_TRUE(activateWindowOf(session.display().toLocal8Bit(), target.processId()));
    ASSERT_TRUE(waitUntil([&] { return AtSpi::has(atspi->states(field), focusedState); }, 20s));
    ASSERT_NO_FATAL_FAILURE(dictate());
    QString value;
    EXPECT_TRUE(fieldBecomes(QStringLiteral("ab") + polished, &value)) << value.toStdString() << peerRequests();
}
