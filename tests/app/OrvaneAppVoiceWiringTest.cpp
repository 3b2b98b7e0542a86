#include "ShellTestSupport.h"

#include "app/OrvaneApp.h"
#include "harness/VoiceRegressionHarness.h"
#include "onboarding/OnboardingProgress.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedSingleInstance.h"
#include "store/AssistantStore.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QMainWindow>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The program's own wiring of the store and the voice flow, launched in-process on the
// simulated backend.
class VoiceWiring : public ::testing::Test {
protected:
    std::unique_ptr<OrvaneApp> launch()
    {
        // Not about the guide: it was finished before, so nothing shows the window.
        OnboardingProgress guide;
        guide.finished = true;
        guide.save(*root.services().userDefaults);
        OrvaneApp::Options options = recorder.options(timers, log.logger());
        options.voice = {};
        // Started for a link that is not ours: the window is never shown.
        options.arguments = {QStringLiteral("vocari://x")};
        options.shell = ShellPlatform::simulated();
        auto app = std::make_unique<OrvaneApp>(root.services(), std::move(options));
        app->start();
        return app;
    }

    QString writeScreenshot(const QString& name, int ageHours)
    {
        const QString folder = root.orvaneFolder() + QStringLiteral("/Screenshots");
        PrivateFiles::ensureFolder(folder);
        const QString path = folder + QLatin1Char('/') + name;
        PrivateFiles::writeAtomically(path, QByteArray(64, 'p'));
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(root.services().clock->now().addSecs(-3600 * ageHours), QFileDevice::FileModificationTime);
        return path;
    }

    TempDataRoot root;
    CapturedLog log;
    ManualMainTimers timers;
    ShellRecorder recorder;
};

} // namespace

TEST_F(VoiceWiring, TheLaunchAttachesTheHotKeysAndGivesTheStoreItsCollaborators)
{
    auto app = launch();
    // Hot keys act before any window was shown.
    EXPECT_FALSE(app->mainWindow() && app->mainWindow()->isVisible());
    EXPECT_TRUE(app->voiceInputAttached());

    // The idle status is the hot-key manager's prompt.
    ASSERT_FALSE(app->idlePromptText().isEmpty());
    EXPECT_EQ(app->store().currentInputStatus(), app->idlePromptText());

    // A dictionary term reaches the context the next speech request carries.
    AssistantStore& store = app->store();
    store.setManualDictionaryTerm(QStringLiteral("Zorblax"));
    store.addDictionaryTerm();
    const std::optional<SpeechTranscriptionContext> context = store.dictionaryTranscriptionContext();
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->dictionaryKeywords.contains(QStringLiteral("Zorblax")));
}

TEST_F(VoiceWiring, ALaunchPrunesOldScreenshotsButKeepsTheOnesNotesName)
{
    // Fresh while the first run names it in a note.
    QString kept = writeScreenshot(QStringLiteral("kept.png"), 0);
    {
        auto app = launch();
        AssistantStore::NoteFields fields;
        fields.text = QStringLiteral("看这张图");
        fields.screenshotPath = kept;
        ASSERT_TRUE(app->store().addNote(fields));
        app->store().flushPersistence();
    }
    kept = writeScreenshot(QStringLiteral("kept.png"), 48);
    const QString old = writeScreenshot(QStringLiteral("old.png"), 48);
    const QString fresh = writeScreenshot(QStringLiteral("fresh.png"), 0);
    auto app = launch();
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(old); }, 10s));
    QThreadPool::globalInstance()->waitForDone(5000);
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_TRUE(QFile::exists(fresh));
}

TEST_F(VoiceWiring, ALogoutRequestFlushesTheStoreAndLeavesTheProgramRunning)
{
    auto app = launch();
    AssistantStore::NoteFields fields;
    fields.text = QStringLiteral("退出前的输入");
    ASSERT_TRUE(app->store().addNote(fields));
    app->commitDataRequested();
    EXPECT_FALSE(app->terminated());
    EXPECT_TRUE(recorder.exits.isEmpty());
    QFile stored(root.orvaneFolder() + QStringLiteral("/store.json"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll().contains(QStringLiteral("退出前的输入").toUtf8()));
}

// A launch with the regression flag hands the flow the scripted harness: the main
// content's first appearance leaves ready.json, and a trigger goes through the router.
TEST_F(VoiceWiring, AVoiceRegressionRunReportsReadyAndItsTriggersReachTheVoiceFlow)
{
    VoiceRegressionHarness::Environment environment;
    environment.arguments = {QStringLiteral("--voice-input-regression"), QStringLiteral("--voice-regression-run-id"),
                             QStringLiteral("wired")};
    environment.dataFolder = root.orvaneFolder();
    environment.logger = &log.logger();
    auto harness = std::make_shared<VoiceRegressionHarness>(std::move(environment));
    OrvaneApp::Options options = recorder.options(timers, log.logger());
    options.voice = {};
    options.arguments = {QStringLiteral("vocari://x")};
    options.shell = ShellPlatform::simulated();
    options.harness.voiceRegression = harness;
    options.harness.voiceInputRegressionEnabled = [] { return true; };
    options.harness.installVoiceRegressionObserver = [harness] {
        return harness->installObserver(QDBusConnection(QStringLiteral("none")));
    };
    auto app = std::make_unique<OrvaneApp>(root.services(), std::move(options));
    app->start();
    ASSERT_TRUE(app->voiceInputAttached());
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(harness->runFolder() + QStringLiteral("/ready.json")); }));
    harness->receiveTrigger({{QStringLiteral("runID"), QStringLiteral("wired")}, {QStringLiteral("action"), QStringLiteral("toggle")},
                             {QStringLiteral("caseID"), QStringLiteral("c1")}});
    // Signed out, the flow answers the routed dictation key by asking for the account.
    EXPECT_TRUE(waitUntil([&] { return !log.linesWith(QStringLiteral("userOpen reason=accountRequired")).isEmpty(); }))
        << log.lines().join(QLatin1Char('\n')).toStdString();
}
