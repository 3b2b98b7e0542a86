#include "platform/screen/ScreenCaptureFailure.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/screen/SimulatedScreen.h"
#include "platform/simulated/screen/SimulatedScreenCapturePermission.h"
#include "screen/ocr/VoiceConversationHeaderRecognizer.h"
#include "support/AwaitTask.h"
#include "support/CapturedLog.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QMutex>

namespace {

constexpr quint32 windowNumber = 77;
constexpr qint64 ownerPid = 500;

// Answers each recognition with the next scripted lines (the last ones once the script
// runs out) and keeps the size of every image it was given.
class ScriptedRecognizer final : public TextRecognizer {
public:
    QList<QList<RecognizedTextLine>> recognize(const QString& imagePath, const QList<TextRecognitionRequest>& requests) override
    {
        std::function<void(int)> hook;
        int call = 0;
        {
            QMutexLocker locker(&mutex);
            sizes.append(QImage(imagePath).size());
            this->requests += requests;
            call = sizes.size();
            hook = during;
        }
        if (hook)
            hook(call);
        QMutexLocker locker(&mutex);
        if (failure)
            throw *failure;
        const QList<RecognizedTextLine> lines = script.isEmpty() ? QList<RecognizedTextLine>() : script.value(call - 1, script.last());
        return {lines};
    }

    QMutex mutex;
    QList<QList<RecognizedTextLine>> script;
    std::optional<TextRecognitionError> failure;
    std::function<void(int)> during;
    QList<QSize> sizes;
    QList<TextRecognitionRequest> requests;
};

// A line at a box given in strip points of a strip `width` wide and 60 high.
RecognizedTextLine line(const QString& text, QRectF points, double confidence = 0.9, double width = 800)
{
    return {text, confidence, QRectF(points.x() / width, points.y() / 60, points.width() / width, points.height() / 60)};
}

const QList<RecognizedTextLine> wechatHeader {
    line(QStringLiteral("搜索"), QRectF(20, 20, 40, 16)),
    line(QStringLiteral("产品周会"), QRectF(300, 20, 120, 18)),
};

// One 800 × 600 window of a chat application on the simulated screen.
class VoiceConversationHeaderRecognizerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setWindowFrame(QRectF(40, 30, 800, 600));
        QImage picture(800, 600, QImage::Format_RGB32);
        picture.fill(Qt::white);
        screen->setPicture(windowNumber, picture);
        QDir().mkdir(root.path() + QStringLiteral("/tmp"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        VoiceConversationHeaderRecognizer::Services services;
        services.permission = permission;
        services.windows = screen;
        services.grabber = screen;
        services.recognizer = recognizer;
        services.clock = clock;
        services.temporaryDirectory = root.path() + QStringLiteral("/tmp");
        services.logger = &log.logger();
        headers = std::make_unique<VoiceConversationHeaderRecognizer>(services);
    }

    void setWindowFrame(QRectF frame, qint64 pid = ownerPid)
    {
        ShareableWindow window;
        window.windowID = windowNumber;
        window.ownerProcessID = pid;
        window.onScreen = true;
        window.frame = frame;
        ShareableContentSnapshot content;
        content.windows = {window};
        screen->setContent(content);
    }

    VoiceConversationVisualTitle title(const QString& bundle = QStringLiteral("com.tencent.xinWeChat"))
    {
        return awaitValue(headers->title(windowNumber, ownerPid, bundle));
    }

    TempDataRoot root;
    CapturedLog log;
    std::shared_ptr<SimulatedScreen> screen = std::make_shared<SimulatedScreen>();
    std::shared_ptr<SimulatedScreenCapturePermission> permission = std::make_shared<SimulatedScreenCapturePermission>();
    std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();
    std::shared_ptr<SimulatedClock> clock = std::make_shared<SimulatedClock>();
    std::unique_ptr<VoiceConversationHeaderRecognizer> headers;
};

} // namespace

TEST_F(VoiceConversationHeaderRecognizerTest, AWeChatHeaderIsReadTwiceAndItsChatNameKept)
{
    recognizer->script = {wechatHeader};
    EXPECT_EQ(title(), (VoiceConversationVisualTitle {QStringLiteral("产品周会"), QStringLiteral("ocr_anchored_header")}));
    // Two captures of the 60-point strip at two pixels per point, read without language correction.
    EXPECT_EQ(recognizer->sizes, (QList<QSize> {QSize(1600, 120), QSize(1600, 120)}));
    ASSERT_FALSE(recognizer->requests.isEmpty());
    EXPECT_FALSE(recognizer->requests.first().usesLanguageCorrection);
    EXPECT_EQ(recognizer->requests.first().languages, (QStringList {QStringLiteral("zh-Hans"), QStringLiteral("en-US")}));
    EXPECT_EQ(log.linesWith(QStringLiteral("stage=ocr_header")).value(0),
        QStringLiteral("voiceConversation recognition stage=ocr_header profile=wechat window=77 labelCount=2 "
                       "searchAnchorCount=1 reason=ocr_anchored_header"));
    // The strip images are not left behind.
    EXPECT_TRUE(QDir(root.path() + QStringLiteral("/tmp")).isEmpty());
}

TEST_F(VoiceConversationHeaderRecognizerTest, OnlyWeChatAndTelegramAreReadAndOnlyOnceWithoutATitle)
{
    EXPECT_EQ(title(QStringLiteral("org.example.editor")).reason, QStringLiteral("visual_profile_unsupported"));
    EXPECT_EQ(title(QStringLiteral("com.hnc.discord")).reason, QStringLiteral("selected_accessibility_required"));
    EXPECT_EQ(screen->grabs(), 0);

    // No search field: one reading, no second capture.
    recognizer->script = {{line(QStringLiteral("产品周会"), QRectF(300, 20, 120, 18))}};
    EXPECT_EQ(title(), (VoiceConversationVisualTitle {std::nullopt, QStringLiteral("search_anchor_unavailable")}));
    EXPECT_EQ(screen->grabs(), 1);
}

TEST_F(VoiceConversationHeaderRecognizerTest, FailuresBecomeReasonWords)
{
    recognizer->script = {wechatHeader};
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* reason;
    } cases[] = {
        {"permission", [this] { permission->setGranted(false); }, "screen_capture_permission_missing"},
        {"window closed", [this] { screen->setContent({}); }, "capture_window_unavailable"},
        {"another owner", [this] { setWindowFrame(QRectF(40, 30, 800, 600), ownerPid + 1); }, "capture_window_unavailable"},
        {"grab failed", [this] { screen->setGrabFailure(QStringLiteral("BadMatch")); }, "visual_capture_unavailable"},
        {"empty picture", [this] { screen->setGrabSource([](int, QSize) { return QImage(); }); }, "header_capture_failed"},
        {"recognizer failed",
            [this] { recognizer->failure = TextRecognitionError(TextRecognitionError::Kind::engineFailed, QStringLiteral("x")); },
            "visual_capture_unavailable"},
        {"slow recognition", [this] { recognizer->during = [this](int) { clock->advance(std::chrono::milliseconds(2500)); }; },
            "header_frame_stale"},
        {"second reading differs",
            [this] { recognizer->script = {wechatHeader, {wechatHeader.at(0), line(QStringLiteral("周报"), QRectF(300, 20, 80, 18))}}; },
            "header_changed_during_recognition"},
        {"window resized between readings",
            [this] {
                recognizer->during = [this](int call) {
                    if (call == 1)
                        setWindowFrame(QRectF(40, 30, 900, 600));
                };
            },
            "header_changed_during_recognition"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        SetUp();
        recognizer->script = {wechatHeader};
        recognizer->failure.reset();
        recognizer->during = nullptr;
        recognizer->sizes.clear();
        permission->setGranted(true);
        screen->setGrabFailure(std::nullopt);
        screen->setGrabSource(nullptr);
        entry.arrange();
        EXPECT_EQ(title(), (VoiceConversationVisualTitle {std::nullopt, QLatin1String(entry.reason)}));
    }
}

TEST_F(VoiceConversationHeaderRecognizerTest, RecognisedBoxesBecomeStripPointsAndTheSidebarStripIsCapped)
{
    QImage strip(1600, 120, QImage::Format_RGB32);
    strip.fill(Qt::white);
    recognizer->script = {{{QStringLiteral("Ann"), 0.5, QRectF(0.25, 0.5, 0.125, 0.25)}}};
    const QList<VoiceConversationRecognition::Label> labels = headers->recognizeHeader(strip, 800);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first().text, QStringLiteral("Ann"));
    EXPECT_FLOAT_EQ(labels.first().confidence, 0.5f);
    EXPECT_EQ(labels.first().bounds, QRectF(200, 30, 100, 15));

    const auto sidebar = awaitValue(headers->captureHeader(windowNumber, ownerPid, true));
    EXPECT_DOUBLE_EQ(sidebar.width, 320);
    EXPECT_EQ(sidebar.image.size(), QSize(640, 1200));
    setWindowFrame(QRectF(0, 0, 1000, 40));
    const auto wide = awaitValue(headers->captureHeader(windowNumber, ownerPid, true));
    EXPECT_DOUBLE_EQ(wide.width, 330);
    const auto low = awaitValue(headers->captureHeader(windowNumber, ownerPid, false));
    EXPECT_EQ(low.image.size(), QSize(2000, 80));
    EXPECT_EQ(low.fingerprint.size(), 64);
    EXPECT_EQ(low.bounds, QRectF(0, 0, 1000, 40));
}
