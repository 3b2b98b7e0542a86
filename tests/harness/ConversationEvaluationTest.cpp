/*
 * Runs the conversation-target evaluation against a scripted desktop and checks the JSON report,
 * image files, printed lines and application activations it leaves behind. Desk fills a Workspace
 * with lambdas that read its own fields, so a test sets those fields first, then calls report(),
 * which runs the evaluation to its end and reads the written file back. RowsLocator stands for the
 * chat application's conversation list: a press changes its current row, and later location
 * queries answer from that row. Files go under temporary roots, and NoWaitClock makes sleeps
 * finish at once.
 */
#include "harness/ConversationEvaluation.h"

#include "support/AwaitTask.h"
#include "support/TempDataRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using namespace ConversationEvaluation;

// Only the name goes into conversationIdentifier, so two targets built with the same name and
// scope are the same conversation. The default window is a plain decimal number, the form for
// which the capture test expects images.
VoiceChatTarget conversation(const QString& name, VoiceConversationScope scope = VoiceConversationScope::conversation,
                             const QString& window = QStringLiteral("4194305"))
{
    VoiceChatTarget target;
    target.applicationName = QStringLiteral("Discord");
    target.bundleIdentifier = QStringLiteral("com.hnc.discord");
    target.accountIdentifier = QStringLiteral("me");
    target.conversationIdentifier = QStringLiteral("voice-title-v1:") + name;
    target.windowIdentifier = window;
    target.scope = scope;
    target.scopeSource = QStringLiteral("test");
    target.conversationTarget = name;
    return target;
}

// Conversation rows, each opening its own conversation; pressing one makes it current.
class RowsLocator final : public Locator {
public:
    explicit RowsLocator(QList<std::optional<VoiceChatTarget>> conversations) : m_conversations(std::move(conversations)) {}
    QCoro::Task<VoiceConversationLocation> currentAXLocation() override { co_return location(); }
    QCoro::Task<VoiceConversationLocation> currentLocation() override { co_return location(); }
    VoiceConversationLocation currentLocationImmediately() override { return location(); }
    // A row's index is kept in its object path, and the second member is true just for the current
    // row. With current at 0, two conversations give /row/0 marked true and /row/1 marked false.
    QList<EvaluationNavigationChoice> evaluationNavigationChoices() override
    {
        QList<EvaluationNavigationChoice> rows;
        for (int i = 0; i < m_conversations.size(); ++i)
            rows.append({AccessibleElement {QStringLiteral(":1.9"), QStringLiteral("/row/%1").arg(i)}, i == current});
        return rows;
    }
    // The index is read back from the last path section, so /row/1 sets current to 1. This depends
    // on the path format built in evaluationNavigationChoices(); change both together. The press
    // is recorded even when the row is already current, which lets a test count repeated presses.
    bool selectForEvaluation(const EvaluationNavigationChoice& choice) override
    {
        presses.append(choice.element.objectPath);
        current = choice.element.objectPath.section(u'/', -1).toInt();
        return true;
    }
    VoiceConversationLocation location() const
    {
        // QList::value() gives an empty optional for an index outside the list, so a bad index
        // yields the unavailable scope and not an out-of-range access.
        const std::optional<VoiceChatTarget> target = m_conversations.value(current);
        return {target, target ? target->scope : VoiceConversationScope::unavailable, QStringLiteral("accessibility"), std::nullopt};
    }
    int current = 0;
    QStringList presses;

private:
    QList<std::optional<VoiceChatTarget>> m_conversations;
};

// Time readings stay real while sleep() completes without suspending, so waits in the evaluation
// cost nothing. A loop that waits for a moment to pass would spin until the real clock reaches it.
class NoWaitClock final : public Clock {
public:
    QDateTime now() const override { return Clock::system().now(); }
    double uptime() const override { return Clock::system().uptime(); }
    QCoro::Task<> sleep(std::chrono::milliseconds) override { co_return; }
};

// A desktop with one chat application; the strips are scripted.
struct Desk {
    // The lambdas below capture this and the workspace keeps a pointer to clock, so a Desk must
    // stay where it was built: a copy would still call into the original. Because fields are read
    // at call time, a test may change a flag or replace locator after construction and the next
    // run sees it.
    Desk()
    {
        chat.processIdentifier = 321;
        chat.bundleIdentifier = QStringLiteral("com.hnc.discord");
        chat.localizedName = QStringLiteral("Discord");
        terminal.processIdentifier = 99;
        terminal.bundleIdentifier = QStringLiteral("org.example.terminal");
        front = terminal;
        locator = std::make_shared<RowsLocator>(QList<std::optional<VoiceChatTarget>> {conversation(QStringLiteral("Alice")),
                                                                                      conversation(QStringLiteral("Bob"))});
        workspace.applications = [this] { return QList<RunningApplication> {terminal, chat}; };
        workspace.frontmost = [this] { return front; };
        // The request is recorded before activates is looked at, so an application that refuses to
        // come forward still shows up in activations while front keeps its old value.
        workspace.activate = [this](const RunningApplication& application) {
            activations.append(application.processIdentifier);
            if (activates)
                front = application;
        };
        workspace.accessibilityTrusted = [] { return true; };
        workspace.screenCaptureAvailable = [this] { return canCapture; };
        workspace.makeLocator = [this](const RunningApplication&) { return locator; };
        // This lambda is a coroutine, so the Failure is stored in the task and rethrown where the
        // caller awaits it, not at the call itself. failSidebar affects just the sidebar strip.
        // The header still succeeds, which lets a test stop a sample halfway. The widths 120 and
        // 40 tell the two strips apart.
        workspace.captureStrip = [this](quint32, qint64, bool sidebar) -> QCoro::Task<Strip> {
            if (sidebar ? failSidebar : false)
                throw Failure(QStringLiteral("capture failed"));
            QImage image(sidebar ? 40 : 120, 30, QImage::Format_RGB32);
            image.fill(Qt::white);
            co_return Strip {image, 60};
        };
        // Recognition is a plain function, so its Failure is thrown straight out of the call. The
        // label has a confidence of 0.5, which binary floating point holds exactly, so the report
        // can be compared with 0.5 without a tolerance.
        workspace.recognizeHeader = [this](const QImage&, double) {
            if (failRecognition)
                throw Failure(QStringLiteral("recognition failed"));
            return QList<VoiceConversationRecognition::Label> {{QStringLiteral("Alice"), 0.5f, QRectF(1, 2, 30, 10)}};
        };
        workspace.clock = &clock;
        workspace.printLine = [this](const QString& line) { lines.append(line); };
        settings.testsFolder = root.filePath(QStringLiteral("ConversationTargetTests"));
    }
    // Drives the coroutine to completion, keeps the returned path for checks on the folder and
    // file modes, and parses the file from disk. Assertions therefore see what was really written,
    // not a value held in memory.
    QJsonObject report()
    {
        const QString path = awaitValue(ConversationEvaluation::run(settings, workspace));
        reportPath = path;
        return QJsonDocument::fromJson(TempDataRoot::readFile(path)).object();
    }

    TempDataRoot root;
    NoWaitClock clock;
    RunningApplication chat;
    RunningApplication terminal;
    std::optional<RunningApplication> front;
    std::shared_ptr<RowsLocator> locator;
    Workspace workspace;
    RunSettings settings;
    QList<qint64> activations;
    QStringList lines;
    QString reportPath;
    bool activates = true;
    bool canCapture = true;
    bool failSidebar = false;
    bool failRecognition = false;
};

TEST(ConversationEvaluation, TheEntryTakesTheListAfterTheFirstFlag)
{
    const QString flag = QStringLiteral("--conversation-target-evaluation");
    const struct {
        QStringList arguments;
        // An empty optional means the evaluation was not asked for, while an empty list means it
        // was asked for with no application. So ",," gives an empty list, but a flag with nothing
        // after it gives no value. Empty pieces are dropped, spaces are kept, the argument after
        // the flag counts as the list even if it starts with dashes, the first flag wins, and
        // letter case matters.
        std::optional<QStringList> bundles;
    } cases[] = {
        {{flag, QStringLiteral("com.a,,com.b,")}, QStringList {QStringLiteral("com.a"), QStringLiteral("com.b")}},
        {{flag, QStringLiteral(" com.a ,com.b")}, QStringList {QStringLiteral(" com.a "), QStringLiteral("com.b")}},
        {{flag, QStringLiteral("--conversation-switch-evaluation")}, QStringList {QStringLiteral("--conversation-switch-evaluation")}},
        {{flag, QStringLiteral("x"), flag, QStringLiteral("y")}, QStringList {QStringLiteral("x")}},
        {{flag, QStringLiteral(",,")}, QStringList {}},
        {{flag}, std::nullopt},
        {{QStringLiteral("--Conversation-Target-Evaluation"), QStringLiteral("x")}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(requestedBundles(c.arguments), c.bundles);
    }
}

TEST(ConversationEvaluation, AnEmptyListStillWritesAPrivateReportAndGivesTheFrontBack)
{
    Desk desk;
    const QJsonObject report = desk.report();
    EXPECT_TRUE(report.value(QStringLiteral("samples")).toArray().isEmpty());
    EXPECT_TRUE(report.value(QStringLiteral("switchResults")).toArray().isEmpty());
    EXPECT_EQ(report.value(QStringLiteral("revision")).toString(), QStringLiteral("unknown"));
    // The key count pins the report's top level, so adding or dropping a key fails here even if
    // the values checked above are unchanged.
    EXPECT_EQ(report.keys().size(), 5);
    const QString folder = QFileInfo(desk.reportPath).absolutePath();
    EXPECT_EQ(QFileInfo(folder).dir().absolutePath(), desk.settings.testsFolder);
    // The run folder's name must parse as a UUID, and the next check wants it in upper case.
    // QUuid::toString() writes lower-case digits, so the name has to be converted on purpose.
    EXPECT_TRUE(QUuid::fromString(QFileInfo(folder).fileName()).isNull() == false);
    EXPECT_EQ(QFileInfo(folder).fileName(), QFileInfo(folder).fileName().toUpper());
    EXPECT_EQ(TempDataRoot::mode(folder), 0700);
    EXPECT_EQ(TempDataRoot::mode(desk.reportPath), 0600);
    EXPECT_EQ(desk.lines, QStringList {QStringLiteral("本机评测报告：") + desk.reportPath});
    // 99 is the terminal, which was in front at the start. With no bundles listed, the one
    // activation is the step that gives the front back.
    EXPECT_EQ(desk.activations, QList<qint64> {99});
}

// The first bundle is not running but still takes place 0 in the samples, so Discord's files start
// with 1. Numbering only the captured samples would give 0-header.png and break the link between
// an image and its entry. The upper-case bundle also shows that matching ignores case while the
// report keeps the spelling that was asked for.
TEST(ConversationEvaluation, SamplesNumberTheirImagesByTheirPlaceInTheReport)
{
    Desk desk;
    desk.settings.bundles = {QStringLiteral("com.example.none"), QStringLiteral("COM.HNC.DISCORD")};
    const QJsonArray samples = desk.report().value(QStringLiteral("samples")).toArray();
    ASSERT_EQ(samples.size(), 2);
    EXPECT_EQ(samples[0].toObject(), (QJsonObject {{QStringLiteral("bundle"), QStringLiteral("com.example.none")},
                                                  {QStringLiteral("status"), QStringLiteral("not_running")}}));
    const QJsonObject sample = samples[1].toObject();
    EXPECT_EQ(sample.value(QStringLiteral("bundle")).toString(), QStringLiteral("COM.HNC.DISCORD"));
    EXPECT_EQ(sample.value(QStringLiteral("combinedTitle")).toString(), QStringLiteral("Alice"));
    EXPECT_EQ(sample.value(QStringLiteral("axScope")).toString(), QStringLiteral("conversation"));
    EXPECT_EQ(sample.value(QStringLiteral("reviewStatus")).toString(), QStringLiteral("unreviewed"));
    EXPECT_EQ(sample.value(QStringLiteral("axScopeDigest")).toString().size(), 12);
    EXPECT_TRUE(sample.value(QStringLiteral("headerImage")).toString().endsWith(QStringLiteral("/1-header.png")));
    EXPECT_TRUE(sample.value(QStringLiteral("sidebarImage")).toString().endsWith(QStringLiteral("/1-sidebar.png")));
    EXPECT_EQ(TempDataRoot::mode(sample.value(QStringLiteral("headerImage")).toString()), 0600);
    EXPECT_EQ(sample.value(QStringLiteral("headerLabels")).toArray().first().toObject(),
              (QJsonObject {{QStringLiteral("text"), QStringLiteral("Alice")}, {QStringLiteral("confidence"), 0.5},
                            {QStringLiteral("x"), 1}, {QStringLiteral("y"), 2}, {QStringLiteral("w"), 30}, {QStringLiteral("h"), 10}}));
    // The sample's summary is the first line printed; the line with the report's path comes later.
    EXPECT_EQ(desk.lines.first(), QStringLiteral("COM.HNC.DISCORD AX=Alice AX+OCR=Alice scope=conversation trusted=true"));
    // Without the switch flag no checks run.
    EXPECT_TRUE(desk.locator->presses.isEmpty());
}

// The expected keys fix the order of the steps: header image, sidebar image, then recognition. A
// sidebar failure leaves the header image, and a recognition failure leaves both images but no
// labels. With no capture permission or an unusable window number, the step is skipped and no
// captureError appears.
TEST(ConversationEvaluation, CaptureFailuresKeepWhatWasWrittenAndNameTheFailure)
{
    const struct {
        const char* name;
        bool canCapture;
        // The text is read as a decimal number. 0x400001 equals 4194305, yet it is refused in that
        // form, while a leading plus sign is accepted.
        QString window;
        bool failSidebar;
        bool failRecognition;
        QStringList keys;
    } cases[] = {
        {"no capture", false, QStringLiteral("4194305"), false, false, {}},
        {"window not a number", true, QStringLiteral("0x400001"), false, false, {}},
        {"sidebar fails", true, QStringLiteral("4194305"), true, false, {QStringLiteral("captureError"), QStringLiteral("headerImage")}},
        {"recognition fails", true, QStringLiteral("4194305"), false, true,
         {QStringLiteral("captureError"), QStringLiteral("headerImage"), QStringLiteral("sidebarImage")}},
        {"all", true, QStringLiteral("+4194305"), false, false,
         {QStringLiteral("headerImage"), QStringLiteral("headerLabels"), QStringLiteral("sidebarImage")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        desk.canCapture = c.canCapture;
        desk.failSidebar = c.failSidebar;
        desk.failRecognition = c.failRecognition;
        desk.locator = std::make_shared<RowsLocator>(
            QList<std::optional<VoiceChatTarget>> {conversation(QStringLiteral("Alice"), VoiceConversationScope::conversation, c.window)});
        desk.settings.bundles = {QStringLiteral("com.hnc.discord")};
        const QJsonObject sample = desk.report().value(QStringLiteral("samples")).toArray().first().toObject();
        QStringList keys;
        // The names are probed in alphabetical order, so the lists in the table must be written in
        // that order to compare equal.
        for (const char* key : {"captureError", "headerImage", "headerLabels", "sidebarImage"}) {
            if (sample.contains(QLatin1String(key)))
                keys.append(QLatin1String(key));
        }
        EXPECT_EQ(keys, c.keys);
        // This follows the capture permission alone: the row with the unusable window has no
        // images but still reports true.
        EXPECT_EQ(sample.value(QStringLiteral("screenTrusted")).toBool(), c.canCapture);
        if (sample.contains(QStringLiteral("headerImage"))) {
            EXPECT_TRUE(QFile::exists(sample.value(QStringLiteral("headerImage")).toString()));
        }
    }
}

TEST(ConversationEvaluation, AnApplicationThatStaysBehindIsReportedAndTheRunGoesOn)
{
    Desk desk;
    // The activation is requested but the terminal stays in front. Reading a status from the
    // report also proves that the run reached its end and wrote the file instead of stopping at
    // this application.
    desk.activates = false;
    desk.settings.bundles = {QStringLiteral("com.hnc.discord")};
    EXPECT_EQ(desk.report().value(QStringLiteral("samples")).toArray().first().toObject().value(QStringLiteral("status")).toString(),
              QStringLiteral("activation_failed"));
}

// Alice's row is current at the start, so she is conversation A and Bob, the other row, is B. The
// three results follow the switch: on Bob the old target is rejected, then his history is empty,
// then back on Alice only her own history is found.
TEST(ConversationEvaluation, SwitchChecksKeepEachConversationsHistoryApart)
{
    Desk desk;
    desk.settings.bundles = {QStringLiteral("com.hnc.discord")};
    desk.settings.switchChecks = true;
    const QJsonObject report = desk.report();
    const QJsonArray results = report.value(QStringLiteral("switchResults")).toArray();
    // This must stop the test on failure, since the lines below index results 0 to 2.
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[0].toObject().value(QStringLiteral("stage")).toString(), QStringLiteral("switch_during_recording"));
    EXPECT_TRUE(results[0].toObject().value(QStringLiteral("oldTargetRejected")).toBool());
    EXPECT_EQ(results[0].toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Bob"));
    EXPECT_TRUE(results[1].toObject().value(QStringLiteral("historyEmpty")).toBool());
    EXPECT_EQ(results[2].toObject().value(QStringLiteral("stage")).toString(), QStringLiteral("A-restored"));
    EXPECT_TRUE(results[2].toObject().value(QStringLiteral("onlyOriginalHistory")).toBool());
    EXPECT_EQ(results[2].toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Alice"));
    const QString folder = QFileInfo(desk.reportPath).absolutePath();
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/synthetic-history.json")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/switch-B-sidebar.png")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/switch-A-sidebar.png")));
    // B, back to A, and A once more on the way out.
    EXPECT_EQ(desk.locator->presses, (QStringList {QStringLiteral("/row/1"), QStringLiteral("/row/0"), QStringLiteral("/row/0")}));
}

// Each row of the table stops the checks at a later point: no second row to press, a current
// conversation known only by its window, and a second row that turns out to be the same
// conversation. Each must end in a single record holding nothing but the status.
TEST(ConversationEvaluation, SwitchChecksWithoutAnotherRowOrIdentityReportOneStatus)
{
    const struct {
        const char* name;
        QList<std::optional<VoiceChatTarget>> rows;
        QString status;
    } cases[] = {
        {"one row", {conversation(QStringLiteral("Alice"))}, QStringLiteral("navigation_unavailable")},
        {"window scope",
         {conversation(QStringLiteral("Alice"), VoiceConversationScope::window), conversation(QStringLiteral("Bob"))},
         QStringLiteral("identity_unavailable")},
        {"no other conversation", {conversation(QStringLiteral("Alice")), conversation(QStringLiteral("Alice"))},
         QStringLiteral("switch_identity_unavailable")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataRoot root;
        Desk desk;
        auto locator = std::make_shared<RowsLocator>(c.rows);
        // evaluateSwitches() is called directly with its own locator and folder, so the locator
        // inside desk is not the one being pressed and the history file is looked for in root.
        const QJsonArray records = awaitValue(evaluateSwitches(locator, desk.chat, root.path(), desk.workspace));
        EXPECT_EQ(records, (QJsonArray {QJsonObject {{QStringLiteral("status"), c.status}}}));
        // The first two cases give up before any history is written. The last gets past that
        // point, because both rows named Alice carry the same identifier and no different
        // conversation is found.
        EXPECT_EQ(QFile::exists(root.path() + QStringLiteral("/synthetic-history.json")),
                  c.status == QStringLiteral("switch_identity_unavailable"));
        // Left on conversation A.
        EXPECT_EQ(locator->current, 0);
    }
}

// The two images differ in shape, so reading back 6 by 2 proves the second write replaced the 4 by
// 4 one. The mode is checked after the second write, so replacing a file must also leave it
// private.
TEST(ConversationEvaluation, ImagesAreWrittenPrivateAndReplaced)
{
    TempDataRoot root;
    const QString path = root.filePath(QStringLiteral("x.png"));
    QImage first(4, 4, QImage::Format_RGB32);
    first.fill(Qt::red);
    writeImage(first, path);
    QImage second(6, 2, QImage::Format_RGB32);
    second.fill(Qt::blue);
    writeImage(second, path);
    EXPECT_EQ(QImage(path).size(), QSize(6, 2));
    EXPECT_EQ(TempDataRoot::mode(path), 0600);
}

} // namespace
