#include "insertion/CorrectionObservation.h"
#include "platform/simulated/SimulatedAccessibilityService.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedRunningApplications.h"
#include "platform/simulated/input/SimulatedSendKeyMonitor.h"
#include "screen/AccessibilityCaptureWorker.h"
#include "screen/ocr/LocalOCRGate.h"
#include "screen/ScreenCaptureError.h"
#include "support/ManualMainTimers.h"
#include "support/QtPrinters.h"
#include "support/SharedDebugLog.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>

namespace {

namespace AX = AccessibilityAttribute;
using ms = std::chrono::milliseconds;

const QString pasted = QStringLiteral("配置文件");
const QString field0 = QStringLiteral("请看配置文件");
const QString edited = QStringLiteral("请看配置文档");

AccessibilityTreeNode composerNode(const QString& text)
{
    AccessibilityTreeNode node;
    node.role = QStringLiteral("AXTextArea");
    node.valuePreview = text;
    node.isFocused = true;
    return node;
}

// A chat application (pid 42) in front, its composer focused and showing the pasted text;
// main-thread timers and the clock move only when the test says so.
struct Watch {
    SharedDebugLog log;
    SimulatedAccessibilityService accessibility;
    SimulatedRunningApplications applications;
    SimulatedClock clock;
    ManualMainTimers timers;
    SimulatedSendKeyMonitor sendKeys;
    AccessibleElement app = accessibility.addApplication(42);
    AccessibleElement field = accessibility.addElement(app, {{AX::role, QStringLiteral("AXTextArea")}, {AX::value, field0}});
    RunningApplication target;
    std::mutex treeLock;
    std::optional<AccessibilityTreeSnapshot> tree;
    std::atomic<int> treeCaptures = 0;
    AccessibilityCaptureWorker worker {[this](qint64, const AccessibilityTreeBudget&) {
        ++treeCaptures;
        std::lock_guard lock(treeLock);
        return tree;
    }};
    std::unique_ptr<CorrectionObservation> observation;
    struct Report {
        QString session;
        ExternalCorrectionObservation correction;
        ms at;
    };
    QList<Report> corrections;
    QStringList finishes;

    explicit Watch(const std::function<void(CorrectionObservation::Services&)>& configure = {})
    {
        accessibility.set(field, AX::position, QPointF(100, 700));
        accessibility.set(field, AX::size, QSizeF(600, 40));
        target = applications.launch(42, QStringLiteral("org.example.chat"), QStringLiteral("Chat"));
        applications.launch(77, QStringLiteral("org.example.other"));
        applications.setFrontmost(42);
        accessibility.setSystemFocus(field);
        CorrectionObservation::Services services;
        services.accessibility = &accessibility;
        services.applications = &applications;
        services.treeWorker = &worker;
        services.sendKeys = &sendKeys;
        services.timers = &timers;
        services.clock = &clock;
        services.latestClick = [] { return std::nullopt; };
        if (configure)
            configure(services);
        observation = std::make_unique<CorrectionObservation>(services);
    }

    void setTree(std::optional<QString> composerText)
    {
        std::lock_guard lock(treeLock);
        if (!composerText) {
            tree.reset();
            return;
        }
        AccessibilityTreeSnapshot snapshot;
        snapshot.root.role = QStringLiteral("AXWindow");
        snapshot.root.children = {composerNode(*composerText)};
        tree = snapshot;
    }

    void setValue(const std::optional<QString>& value)
    {
        if (value)
            accessibility.set(field, AX::value, *value);
        else
            accessibility.set(field, AX::value, std::monostate {});
    }

    void start(const QString& session = QStringLiteral("AAAA0001"), const QString& text = pasted)
    {
        TargetAppInserter::CorrectionObservationRequest request;
        request.sessionID = session;
        request.application = target;
        request.element = field;
        request.text = text;
        request.onExternalCorrection = [this, session](const ExternalCorrectionObservation& correction) {
            corrections.append({session, correction, timers.now()});
        };
        request.onFinished = [this, session](const QString& reason) { finishes.append(session + QLatin1Char(' ') + reason); };
        observation->start(std::move(request));
    }

    // Moves time in 50 ms steps; every read of the target returns before the next step.
    void run(ms duration)
    {
        for (ms passed {0}; passed < duration; passed += ms(50)) {
            clock.advance(ms(50));
            timers.advance(ms(50));
            ASSERT_TRUE(waitUntil([this] { return observation->readsInFlight() == 0; }));
        }
    }
    void runTo(ms at) { run(at - timers.now()); }

    QString lastLabel(int report = -1) const
    {
        const auto& states = corrections.value(report < 0 ? corrections.size() - 1 : report).correction.textStates;
        return states.isEmpty() ? QString() : states.last().label;
    }
};

} // namespace

TEST(CorrectionObservation, OneEditIsReportedOnceAfterItStayedStillForFourSeconds)
{
    Watch watch;
    watch.start();
    watch.runTo(ms(1000));
    watch.setValue(edited);
    watch.runTo(ms(61'000));

    ASSERT_EQ(watch.corrections.size(), 1);
    const auto& report = watch.corrections.first();
    // First read at 1.1 s, stable from then on.
    EXPECT_GE(report.at, ms(5100));
    EXPECT_LE(report.at, ms(5600));
    EXPECT_EQ(report.correction.asrOriginalText, std::nullopt);
    EXPECT_EQ(report.correction.originalText, pasted);
    EXPECT_EQ(report.correction.correctedText, QStringLiteral("配置文档"));
    EXPECT_EQ(report.correction.fullOriginalText, field0);
    EXPECT_EQ(report.correction.fullCorrectedText, edited);
    const QList<DictionaryReviewTextState> states {{QStringLiteral("投递文本"), pasted}, {QStringLiteral("过程观测文本"), field0},
        {QStringLiteral("过程观测文本"), edited}, {QStringLiteral("修改稿（stableDraft）"), edited}};
    EXPECT_EQ(report.correction.textStates, states);
    // A reported watch ends without the finish callback.
    EXPECT_TRUE(watch.finishes.isEmpty());
    EXPECT_EQ(watch.observation->activeSession(), nullptr);
    EXPECT_EQ(watch.log.linesWith(QStringLiteral("learnedCandidate")),
        QStringList {QStringLiteral("[insert AAAA0001] correctionObservation learnedCandidate source=stableDraft originalLength=4 correctedLength=4")});
    // The log carries lengths, never the field's text.
    for (const QString& line : watch.log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("配置"))) << line.toStdString();
}

TEST(CorrectionObservation, EditsThatAreUndoneOrKeepChangingAreReportedOnlyWhenStill)
{
    Watch watch;
    watch.start();
    watch.runTo(ms(1000));
    watch.setValue(edited);
    watch.runTo(ms(3000));
    watch.setValue(field0);
    watch.runTo(ms(61'000));
    EXPECT_TRUE(watch.corrections.isEmpty());
    EXPECT_EQ(watch.finishes, QStringList {QStringLiteral("AAAA0001 timeout")});

    // Typing on restarts the four seconds; a later, different edit is reported again.
    Watch typing;
    typing.start();
    for (int second = 1; second <= 8; ++second) {
        typing.runTo(ms(second * 1000));
        typing.setValue(QStringLiteral("请看配置文") + QString(second, QLatin1Char('x')));
    }
    typing.runTo(ms(12'000));
    EXPECT_TRUE(typing.corrections.isEmpty());
    typing.runTo(ms(13'000));
    ASSERT_EQ(typing.corrections.size(), 1);
    EXPECT_EQ(typing.corrections[0].correction.correctedText, QStringLiteral("配置文xxxxxxxx"));
    typing.setValue(QStringLiteral("请看配置"));
    typing.runTo(ms(20'000));
    ASSERT_EQ(typing.corrections.size(), 2);
    EXPECT_EQ(typing.corrections[1].correction.correctedText, QStringLiteral("配置"));
}

TEST(CorrectionObservation, EndEventsReviewThePendingEditAtOnceAndNameTheReason)
{
    const struct {
        const char* name;
        std::function<void(Watch&)> act;
        const char* reason;
    } cases[] = {
        {"field emptied", [](Watch& w) { w.setValue(QString()); }, "cleared"},
        // The desktop's focus goes with the application in front, as it does on a desktop.
        {"another application in front",
            [](Watch& w) {
                w.applications.setFrontmost(77);
                w.accessibility.setSystemFocus(w.accessibility.addElement(w.accessibility.addApplication(77)));
            },
            "targetNotFrontmost"},
        {"target quit",
            [](Watch& w) {
                w.applications.terminate(42);
                w.accessibility.setSystemFocus(std::nullopt);
            },
            "targetNotFrontmost"},
        {"focus moved to another field",
            [](Watch& w) { w.accessibility.setSystemFocus(w.accessibility.addElement(w.app, {{AX::role, QStringLiteral("AXTextField")}})); },
            "focusChanged"},
        {"field rewritten", [](Watch& w) { w.setValue(QStringLiteral("完全不同")); }, "unrelated"},
        {"voice input begins", [](Watch& w) { w.observation->cancelDeferredCorrectionObservation(QStringLiteral("voiceInput.recording")); },
            "voiceInput.recording"},
        {"next paste", [](Watch& w) { w.start(QStringLiteral("BBBB0002"), QStringLiteral("你好")); }, "nextInsertion"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        for (int variant = 0; variant < 4; ++variant) {
            const bool withEdit = variant % 2 == 0;
            const bool announces = variant >= 2;
            SCOPED_TRACE(withEdit ? "with an edit" : "without an edit");
            SCOPED_TRACE(announces ? "focus and text changes announced" : "nothing announced");
            Watch watch;
            watch.accessibility.setAnnounces(announces);
            watch.start();
            // The paste's own change.
            watch.setValue(field0);
            watch.runTo(ms(1000));
            if (withEdit) {
                watch.setValue(edited);
                watch.runTo(ms(2000));
            }
            row.act(watch);
            watch.runTo(ms(3000));
            const QString reason = QString::fromUtf8(row.reason);
            if (withEdit) {
                ASSERT_EQ(watch.corrections.size(), 1);
                EXPECT_EQ(watch.lastLabel(), QStringLiteral("修改稿（%1）").arg(reason));
                EXPECT_TRUE(watch.finishes.isEmpty());
            } else if (reason == QStringLiteral("unrelated")) {
                // Without a pending edit, a rewritten field only asks for tree readings.
                EXPECT_TRUE(watch.finishes.isEmpty());
                continue;
            } else {
                EXPECT_TRUE(watch.corrections.isEmpty());
                const QString finish = reason.startsWith(QStringLiteral("voiceInput")) ? QStringLiteral("nextInsertion") : reason;
                EXPECT_EQ(watch.finishes, QStringList {QStringLiteral("AAAA0001 ") + finish});
            }
            // Nothing of the first watch acts later.
            const auto correctionsBefore = watch.corrections.size();
            watch.runTo(ms(100'000));
            EXPECT_EQ(std::count_if(watch.corrections.begin(), watch.corrections.end(),
                          [](const Watch::Report& r) { return r.session == QStringLiteral("AAAA0001"); }),
                correctionsBefore);
            EXPECT_EQ(watch.finishes.filter(QStringLiteral("AAAA0001")).size(), withEdit ? 0 : 1);
        }
    }
}

// A desktop that announces focus moves and text changes: the first poll looks everywhere;
// once the field has announced a change (the paste's own), a poll asks nothing until its
// next one, and then the field alone. The edit is learned as when every poll reads it all.
TEST(CorrectionObservation, AFieldThatAnnouncesItsChangesIsAskedOnlyAfterOne)
{
    QList<Watch::Report> learned;
    for (const bool announces : {false, true}) {
        SCOPED_TRACE(announces ? "announced" : "polled");
        Watch watch;
        watch.accessibility.setAnnounces(announces);
        watch.start();
        watch.setValue(field0);
        watch.runTo(ms(1000));
        watch.accessibility.clearReads();
        watch.runTo(ms(3000));
        if (announces) {
            EXPECT_EQ(watch.accessibility.reads(), QStringList {});
        } else {
            EXPECT_GE(watch.accessibility.readCount(), 4 * 3);
        }
        watch.setValue(edited);
        watch.accessibility.clearReads();
        watch.runTo(ms(3500));
        if (announces) {
            const QString path = watch.field.objectPath + QLatin1Char(' ');
            EXPECT_EQ(watch.accessibility.reads(), (QStringList {path + AX::role, path + AX::subrole, path + AX::value}));
        }
        watch.runTo(ms(61'000));
        ASSERT_EQ(watch.corrections.size(), 1);
        learned.append(watch.corrections.first());
        // The field is no longer followed once the watch is over.
        EXPECT_EQ(watch.accessibility.textFollowers(watch.field), 0);
    }
    EXPECT_EQ(learned[1].at, learned[0].at);
    EXPECT_EQ(learned[1].correction.correctedText, learned[0].correction.correctedText);
    EXPECT_EQ(learned[1].correction.fullCorrectedText, learned[0].correction.fullCorrectedText);
    EXPECT_EQ(learned[1].correction.textStates, learned[0].correction.textStates);
}

TEST(CorrectionObservation, AnUnreadableFieldIsReadFromTheTreeEveryTwoSeconds)
{
    const struct {
        const char* name;
        std::optional<QString> composer;
        const char* finish;
    } cases[] = {
        {"no tree", std::nullopt, "valueUnreadable (timeout)"},
        {"tree composer shows the paste", field0, "timeout"},
        {"tree composer shows something else", QStringLiteral("别的"), "valueUnreadable (timeout)"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Watch watch;
        watch.setValue(std::nullopt);
        watch.setTree(row.composer);
        watch.start();
        watch.runTo(ms(61'000));
        EXPECT_EQ(watch.finishes, QStringList {QStringLiteral("AAAA0001 ") + QString::fromUtf8(row.finish)});
        if (!row.composer) {
            EXPECT_EQ(watch.log.linesWith(QStringLiteral("status=valueUnreadable")).size(), 1);
        }
        if (!row.composer || *row.composer != field0) {
            // Polls at 0.1 s + k × 0.5 s; a tree reading at most every 2 s: 0.1, 2.1, ... 58.1.
            EXPECT_EQ(watch.treeCaptures.load(), 30);
        }
    }
}

TEST(CorrectionObservation, AFieldNotShowingThePasteStartsATreeReadingAtOnce)
{
    Watch watch;
    watch.setValue(QStringLiteral("旧的文字"));
    watch.setTree(field0);
    watch.start();
    watch.runTo(ms(100));
    EXPECT_EQ(watch.treeCaptures.load(), 1);
    EXPECT_EQ(watch.log.linesWith(QStringLiteral("status=baselineCaptured source=axTreeComposer")).size(), 1);
    EXPECT_EQ(watch.observation->activeSession()->latestObservedValue, field0);
    watch.runTo(ms(2000));
    EXPECT_EQ(watch.treeCaptures.load(), 1);
    watch.runTo(ms(2100));
    EXPECT_EQ(watch.treeCaptures.load(), 2);
}

TEST(CorrectionObservation, TextStatesKeepTheLastEight)
{
    QList<DictionaryReviewTextState> states;
    CorrectionObservation::appendTextState(states, QStringLiteral("投递文本"), QStringLiteral(" a "));
    CorrectionObservation::appendTextState(states, QStringLiteral("投递文本"), QStringLiteral("a\n"));
    CorrectionObservation::appendTextState(states, QStringLiteral("过程观测文本"), QStringLiteral("   "));
    EXPECT_EQ(states, (QList<DictionaryReviewTextState> {{QStringLiteral("投递文本"), QStringLiteral("a")}}));
    for (int i = 1; i <= 8; ++i)
        CorrectionObservation::appendTextState(states, QStringLiteral("过程观测文本"), QString::number(i));
    ASSERT_EQ(states.size(), 8);
    EXPECT_EQ(states.first().text, QStringLiteral("1"));

    CorrectionObservation::Session session;
    session.textStates = states;
    const auto appended = CorrectionObservation::buildTextStates(&session, DictionaryReviewTextState {QStringLiteral("修改稿（timeout）"), QStringLiteral(" z ")});
    ASSERT_EQ(appended.size(), 9);
    EXPECT_EQ(appended.last(), (DictionaryReviewTextState {QStringLiteral("修改稿（timeout）"), QStringLiteral("z")}));
    const auto replaced = CorrectionObservation::buildTextStates(&session, DictionaryReviewTextState {QStringLiteral("过程观测文本"), QStringLiteral("y")});
    EXPECT_EQ(replaced.size(), 8);
    EXPECT_EQ(replaced.last().text, QStringLiteral("y"));
    EXPECT_EQ(CorrectionObservation::buildTextStates(&session, DictionaryReviewTextState {QStringLiteral("x"), QStringLiteral(" ")}), states);
    EXPECT_TRUE(CorrectionObservation::buildTextStates(nullptr, std::nullopt).isEmpty());
}

TEST(SendKeyCapture, OnlyAPlainReturnOrEnterInTheTargetTriggersItOnce)
{
    const SendKeyPress plain {SendKeyMonitor::returnKeyCode};
    const struct {
        const char* name;
        SendKeyPress key;
        bool otherInFront;
        bool triggers;
    } cases[] = {
        {"Return", plain, false, true},
        {"keypad Enter", SendKeyPress {SendKeyMonitor::keypadEnterKeyCode}, false, true},
        {"Shift-Return", SendKeyPress {36, true, false, false}, false, false},
        {"Control-Return", SendKeyPress {36, false, true, false}, false, false},
        {"Option-Return", SendKeyPress {36, false, false, true}, false, false},
        {"Return in another application", plain, true, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Watch watch;
        watch.start();
        watch.runTo(ms(1000));
        if (row.otherInFront)
            watch.applications.setFrontmost(77);
        ASSERT_TRUE(watch.sendKeys.press(row.key));
        // A second Return before the first capture ended does not start another.
        watch.sendKeys.press(row.key);
        watch.run(ms(60));
        watch.sendKeys.press(row.key);
        watch.run(ms(200));
        if (row.triggers) {
            // Readings at once, 0.03 s and 0.12 s later: the field is unchanged each time.
            EXPECT_EQ(watch.log.linesWith(QStringLiteral("finalTextCapture skipped reason=noChange")).size(), 3);
            EXPECT_EQ(watch.finishes, QStringList {QStringLiteral("AAAA0001 submitted")});
            EXPECT_FALSE(watch.sendKeys.isListening());
        } else {
            EXPECT_TRUE(watch.log.linesWith(QStringLiteral("finalTextCapture skipped")).isEmpty());
            EXPECT_FALSE(watch.finishes.contains(QStringLiteral("AAAA0001 submitted")));
        }
    }
}

TEST(SendKeyCapture, TheEditAtReturnIsHandedOnBeforeTheWatchEnds)
{
    const struct {
        const char* name;
        std::function<void(Watch&)> beforeReturn;
        const char* label;
        const char* finish;
    } cases[] = {
        {"edit seen by a poll, still shown", [](Watch& w) { w.setValue(edited); w.runTo(ms(2000)); }, "sendObservedDraft", nullptr},
        {"edit seen by a poll, field already emptied",
            [](Watch& w) {
                w.setValue(edited);
                w.runTo(ms(2000));
                w.setValue(QString());
            },
            "sendCachedDraft", nullptr},
        {"edit made after the last poll", [](Watch& w) { w.runTo(ms(2000)); w.setValue(edited); }, "sendObservedDraft", nullptr},
        {"field unreadable, the tree's composer shows the edit",
            [](Watch& w) {
                w.runTo(ms(2000));
                w.setValue(std::nullopt);
                w.setTree(edited);
            },
            "sendObservedDraft", nullptr},
        {"focus moved to another field",
            [](Watch& w) {
                w.setValue(edited);
                w.runTo(ms(2000));
                w.accessibility.setSystemFocus(w.accessibility.addElement(w.app, {{AX::role, QStringLiteral("AXTextField")}}));
            },
            "focusChanged", nullptr},
        {"no edit", [](Watch& w) { w.runTo(ms(2000)); }, nullptr, "AAAA0001 submitted"},
        {"no edit, field unreadable", [](Watch& w) { w.runTo(ms(2000)); w.setValue(std::nullopt); }, nullptr, "AAAA0001 submitted"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Watch watch;
        watch.start();
        watch.runTo(ms(1000));
        row.beforeReturn(watch);
        const int treesBefore = watch.treeCaptures.load();
        ASSERT_TRUE(watch.sendKeys.press(SendKeyPress {}));
        watch.run(ms(300));
        if (row.label) {
            ASSERT_EQ(watch.corrections.size(), 1);
            EXPECT_EQ(watch.lastLabel(), QStringLiteral("修改稿（%1）").arg(QString::fromUtf8(row.label)));
            EXPECT_EQ(watch.corrections[0].correction.correctedText, QStringLiteral("配置文档"));
            EXPECT_TRUE(watch.finishes.isEmpty());
        } else {
            EXPECT_TRUE(watch.corrections.isEmpty());
            EXPECT_EQ(watch.finishes, QStringList {QString::fromUtf8(row.finish)});
        }
        EXPECT_EQ(watch.observation->activeSession(), nullptr);
        if (QByteArray(row.name).contains("unreadable")) {
            EXPECT_GT(watch.treeCaptures.load(), treesBefore);
        }
    }
}

TEST(SendKeyCapture, TheListenerLivesWithTheWatch)
{
    Watch watch;
    watch.sendKeys.setRefuses(true);
    watch.start();
    EXPECT_EQ(watch.log.linesWith(QStringLiteral("tapCreate failed")), QStringList {QStringLiteral("[insert AAAA0001] finalTextCapture tapCreate failed")});
    watch.sendKeys.setRefuses(false);

    // The next paste ends the first watch and listens for its own.
    watch.start(QStringLiteral("BBBB0002"));
    const quint64 first = watch.sendKeys.generation();
    EXPECT_TRUE(watch.sendKeys.isListening());
    watch.sendKeys.breakConnection();
    EXPECT_EQ(watch.log.linesWith(QStringLiteral("tapStopped")), QStringList {QStringLiteral("finalTextCapture tapStopped reason=disabled")});
    EXPECT_FALSE(watch.sendKeys.press(SendKeyPress {}));

    watch.start(QStringLiteral("CCCC0003"));
    EXPECT_TRUE(watch.sendKeys.isListening());
    // A late notice of the broken listener leaves the new one alone.
    watch.sendKeys.sendLateStop(first);
    EXPECT_TRUE(watch.sendKeys.isListening());
    EXPECT_EQ(watch.log.linesWith(QStringLiteral("tapStopped")).size(), 1);

    watch.observation->cancelDeferredCorrectionObservation(QStringLiteral("voiceInput.recording"));
    EXPECT_FALSE(watch.sendKeys.isListening());
    EXPECT_EQ(watch.log.linesWith(QStringLiteral("deferredObservation cancelled")),
        QStringList {QStringLiteral("targetFocus deferredObservation cancelled reason=voiceInput.recording correction=true finalCapture=true")});
    watch.observation->cancelDeferredCorrectionObservation(QStringLiteral("voiceInput.recording"));
    EXPECT_EQ(watch.log.linesWith(QStringLiteral("deferredObservation cancelled")).last(),
        QStringLiteral("targetFocus deferredObservation cancelled reason=voiceInput.recording correction=false finalCapture=false"));
}

namespace {

// A watch whose Return finds the field unreadable, so the sent text is read from a
// scripted screenshot by a scripted recogniser.
struct RecognitionWatch {
    QTemporaryDir temporary;
    std::mutex lock;
    QString recognized;
    bool recognitionFails = false;
    int recognitions = 0;
    LocalOCRGate gate {[this](const QString& path, const std::optional<OCRRegionOfInterest>& region) {
        std::lock_guard guard(lock);
        ++recognitions;
        seenRegion = region;
        seenFileExisted = QFile::exists(path);
        if (recognitionFails)
            throw std::runtime_error("engine failed");
        LocalOCRResult result;
        result.textPreview = recognized;
        return result;
    }};
    std::optional<OCRRegionOfInterest> seenRegion;
    bool seenFileExisted = false;
    std::optional<ScreenCaptureError::Kind> captureFailure;
    bool captureHasFrame = true;
    QStringList captureFolders;
    std::unique_ptr<Watch> watch;

    RecognitionWatch()
    {
        watch = std::make_unique<Watch>([this](CorrectionObservation::Services& services) {
            services.recognitionGate = &gate;
            services.temporaryDirectory = temporary.path();
            services.captureScreenshot = [this](qint64, QString folder) { return capture(std::move(folder)); };
        });
    }

    QCoro::Task<CapturedScreenshot> capture(QString folder)
    {
        captureFolders.append(folder);
        if (captureFailure)
            throw ScreenCaptureError(*captureFailure);
        CapturedScreenshot shot;
        shot.filePath = folder + QStringLiteral("/shot.png");
        QFile file(shot.filePath);
        file.open(QIODevice::WriteOnly);
        file.write("png");
        file.close();
        if (captureHasFrame)
            shot.capturedFrame = QRectF(0, 0, 1200, 800);
        shot.frameID = QStringLiteral("0123ABCD-0000-0000-0000-000000000000");
        shot.capturedAt = watch->clock.now();
        shot.contentFingerprint = QStringLiteral("fingerprint");
        co_return shot;
    }

    QString folder() const { return temporary.path() + QStringLiteral("/Orvane-DictionaryReview"); }

    // Pastes `text` into a field that then shows `field`, lets a poll see it, makes the
    // field unreadable and presses Return.
    void pasteAndSend(const QString& text, const QString& fieldValue, const std::function<void(Watch&)>& beforeReturn = {})
    {
        watch->setValue(fieldValue);
        watch->start(QStringLiteral("AAAA0001"), text);
        watch->runTo(ms(1000));
        if (beforeReturn)
            beforeReturn(*watch);
        watch->setValue(std::nullopt);
        ASSERT_TRUE(watch->sendKeys.press(SendKeyPress {}));
        watch->run(ms(300));
        ASSERT_TRUE(waitUntil([this] { return !watch->observation->activeSession(); }));
    }
};

} // namespace

TEST(FinalTextRecognition, TheRecognisedComposerTextIsComparedWithTheFieldAsSeenBefore)
{
    const struct {
        const char* name;
        QString pasted;
        QString field;
        QString recognized;
        std::function<void(RecognitionWatch&)> setUp;
        std::optional<std::pair<QString, QString>> correction;
        const char* logged;
    } cases[] = {
        {"one corrected term", QStringLiteral("gpt4o"), QStringLiteral("用gpt4o写"), QStringLiteral(" 用gpt5o写\n"), {},
            std::pair {QStringLiteral("gpt4o"), QStringLiteral("gpt5o")},
            "finalTextCapture learnedCandidate from=5 to=5 source=ocrFallback"},
        {"letter case only", QStringLiteral("gpt4o"), QStringLiteral("用gpt4o写"), QStringLiteral("用GPT4O写"), {}, std::nullopt,
            "finalTextCapture ocrFallback skipped reason=noChange"},
        {"input method still composing", QStringLiteral("配置"), QStringLiteral("配置"), QStringLiteral("pei'zhi"), {}, std::nullopt,
            "finalTextCapture ocrFallback skipped reason=imeComposition from=2 to=7"},
        {"more than one term", QStringLiteral("gpt4o"), QStringLiteral("用gpt4o写"), QStringLiteral("用gpt4o写\n第二行"), {}, std::nullopt,
            "finalTextCapture ocrFallback skipped reason=notLearnableTerm from=7 to=11"},
        {"nothing recognised", QStringLiteral("gpt4o"), QStringLiteral("用gpt4o写"), QStringLiteral(" \n"), {}, std::nullopt,
            "finalTextCapture ocrFallback skipped reason=noText"},
        {"recognition fails", QStringLiteral("gpt4o"), QStringLiteral("用gpt4o写"), QString(),
            [](RecognitionWatch& r) { r.recognitionFails = true; }, std::nullopt, "finalTextCapture ocrFallback failed message=engine failed"},
        {"screen capture fails", QStringLiteral("gpt4o"), QStringLiteral("用gpt4o写"), QString(),
            [](RecognitionWatch& r) { r.captureFailure = ScreenCaptureError::Kind::captureFailed; }, std::nullopt,
            "finalTextCapture ocrFallback failed message="},
        {"screenshot without a frame", QStringLiteral("gpt4o"), QStringLiteral("用gpt4o写"), QString(),
            [](RecognitionWatch& r) { r.captureHasFrame = false; }, std::nullopt,
            "finalTextCapture ocrFallback skipped reason=noReliableComposerROI"},
        {"field spans the window", QStringLiteral("gpt4o"), QStringLiteral("用gpt4o写"), QString(),
            [](RecognitionWatch& r) {
                r.watch->accessibility.set(r.watch->field, AX::position, QPointF(0, 0));
                r.watch->accessibility.set(r.watch->field, AX::size, QSizeF(1200, 700));
            },
            std::nullopt, "finalTextCapture ocrFallback skipped reason=noReliableComposerROI"},
        {"screenshot folder is a link", QStringLiteral("gpt4o"), QStringLiteral("用gpt4o写"), QString(),
            [](RecognitionWatch& r) {
                QDir(r.folder()).removeRecursively();
                ASSERT_TRUE(QFile::link(r.temporary.path(), r.folder()));
            },
            std::nullopt,
            "finalTextCapture ocrFallback failed message=screenshot folder refused"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RecognitionWatch recognition;
        recognition.recognized = row.recognized;
        if (row.setUp)
            row.setUp(recognition);
        recognition.pasteAndSend(row.pasted, row.field);
        Watch& watch = *recognition.watch;
        EXPECT_EQ(watch.log.linesWith(QStringLiteral("ocrFallback scheduled")),
            QStringList {QStringLiteral("[insert AAAA0001] finalTextCapture ocrFallback scheduled reason=valueUnreadable")});
        const QStringList logged = watch.log.linesWith(QString::fromUtf8(row.logged));
        ASSERT_EQ(logged.size(), 1) << watch.log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(logged.first().startsWith(QStringLiteral("[insert AAAA0001] ")));
        if (row.correction) {
            ASSERT_EQ(watch.corrections.size(), 1);
            const auto& correction = watch.corrections.first().correction;
            EXPECT_EQ(correction.originalText, row.correction->first);
            EXPECT_EQ(correction.correctedText, row.correction->second);
            EXPECT_EQ(correction.fullOriginalText, row.field);
            EXPECT_EQ(correction.fullCorrectedText, row.recognized.trimmed());
            EXPECT_EQ(correction.textStates.last(), (DictionaryReviewTextState {QStringLiteral("回车前OCR文本"), row.recognized.trimmed()}));
        } else {
            EXPECT_TRUE(watch.corrections.isEmpty());
        }
        // A correction read from the screen does not count as one seen in the field.
        EXPECT_EQ(watch.finishes, QStringList {QStringLiteral("AAAA0001 submitted")});
        // The user's words stay out of the log.
        for (const QString& line : watch.log.lines()) {
            EXPECT_FALSE(line.contains(QStringLiteral("gpt"), Qt::CaseInsensitive)) << line.toStdString();
            EXPECT_FALSE(line.contains(QStringLiteral("配置"))) << line.toStdString();
        }
        // The screenshot is gone whatever the outcome; the folder stays private.
        if (!QFileInfo(recognition.folder()).isSymLink()) {
            EXPECT_TRUE(QDir(recognition.folder()).entryList(QDir::Files).isEmpty());
            EXPECT_EQ(QFileInfo(recognition.folder()).permissions() & 0x0077, 0);
        } else {
            EXPECT_TRUE(recognition.captureFolders.isEmpty());
        }
    }
}

TEST(FinalTextRecognition, TheRegionIsTheFieldWithAMarginAndTheScreenshotIsReadWhileItExists)
{
    RecognitionWatch recognition;
    recognition.recognized = QStringLiteral("用gpt5o写");
    recognition.pasteAndSend(QStringLiteral("gpt4o"), QStringLiteral("用gpt4o写"));
    EXPECT_EQ(recognition.recognitions, 1);
    EXPECT_TRUE(recognition.seenFileExisted);
    // The field (100, 700, 600 × 40) with 24 on every side, then 96 high: (76, 672, 648 × 96)
    // of a 1200 × 800 frame.
    ASSERT_TRUE(recognition.seenRegion);
    EXPECT_EQ(OCRRegionOfInterest::fingerprint(recognition.seenRegion), QStringLiteral("x0.0633-y0.8400-w0.5400-h0.1200"));
    EXPECT_EQ(recognition.watch->log.linesWith(QStringLiteral("ocrFallback captured")),
        QStringList {QStringLiteral("[insert AAAA0001] finalTextCapture ocrFallback captured frame=0123ABCD roi=x0.0633-y0.8400-w0.5400-h0.1200")});
}

TEST(FinalTextRecognition, AnEditReportedAlreadyIsNotReportedAgain)
{
    RecognitionWatch recognition;
    recognition.recognized = QStringLiteral("用gpt5o写");
    recognition.pasteAndSend(QStringLiteral("gpt4o"), QStringLiteral("用gpt4o写"), [](Watch& watch) {
        watch.setValue(QStringLiteral("用gpt5o写"));
        watch.runTo(ms(6000));
        ASSERT_EQ(watch.corrections.size(), 1);
    });
    Watch& watch = *recognition.watch;
    EXPECT_EQ(watch.corrections.size(), 1);
    EXPECT_EQ(watch.log.linesWith(QStringLiteral("reason=duplicateImmediateCorrection")).size(), 1);
    EXPECT_TRUE(watch.finishes.isEmpty());
}

TEST(FinalTextRecognition, CandidateRectanglesBecomeRegionsOfAReadableSize)
{
    SharedDebugLog log;
    const QRectF frame(0, 0, 1200, 800);
    const struct {
        const char* name;
        QList<QRectF> candidates;
        std::optional<QRectF> region;
        int rejected;
    } cases[] = {
        {"small field widened", {QRectF(500, 500, 100, 30)}, QRectF(410, 467, 280, 96), 0},
        {"too wide, then the next", {QRectF(0, 600, 1100, 40), QRectF(500, 500, 100, 30)}, QRectF(410, 467, 280, 96), 1},
        {"too tall", {QRectF(0, 0, 300, 400)}, std::nullopt, 1},
        {"over 30 % of the area", {QRectF(0, 0, 1000, 300)}, std::nullopt, 1},
        {"clipped at the frame's corner", {QRectF(1190, 790, 40, 30)}, QRectF(1070, 757, 130, 43), 0},
        {"outside the frame", {QRectF(1300, 900, 40, 30)}, std::nullopt, 0},
        {"clipped at the frame's edge", {QRectF(1100, 700, 100, 30)}, QRectF(1010, 667, 190, 96), 0},
        {"none", {}, std::nullopt, 0},
    };
    int rejectedSoFar = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CorrectionObservation::chooseRecognitionRect(row.candidates, frame, QString()), row.region);
        const int rejected = log.linesWith(QStringLiteral("anchor rejected")).size();
        EXPECT_EQ(rejected - rejectedSoFar, row.rejected);
        rejectedSoFar = rejected;
    }
    EXPECT_EQ(log.linesWith(QStringLiteral("anchor rejected")).first(),
        QStringLiteral("finalTextCapture anchor rejected rect=x=0 y=600 w=1100 h=40 captured=x=0 y=0 w=1200 h=800 areaRatio=0.046"));
}

TEST(FinalTextRecognition, ClickAndProfileBoxesAreUsedOnlyWhenTheyFit)
{
    SimulatedAccessibilityService accessibility;
    const AccessibleElement app = accessibility.addApplication(42);
    const AccessibleElement window = accessibility.addElement(app, {{AX::position, QPointF(0, 0)}, {AX::size, QSizeF(1000, 800)}});
    accessibility.set(app, AX::focusedWindow, window);
    const QDateTime now(QDate(2025, 3, 7), QTime(6, 5, 9), Qt::UTC);
    const RunningApplication chat {42, 1, QStringLiteral("org.example.chat")};

    const struct {
        const char* name;
        std::optional<ExternalClickSnapshot> click;
        std::optional<QRectF> box;
    } clicks[] = {
        {"recent click", ExternalClickSnapshot {QPointF(500, 700), 42, now.addSecs(-3)}, QRectF(220, 620, 560, 180)},
        {"click without a process", ExternalClickSnapshot {QPointF(500, 700), std::nullopt, now}, QRectF(220, 620, 560, 180)},
        {"click near the window's corner", ExternalClickSnapshot {QPointF(990, 790), 42, now}, QRectF(710, 710, 290, 90)},
        {"click older than 15 s", ExternalClickSnapshot {QPointF(500, 700), 42, now.addMSecs(-15'001)}, std::nullopt},
        {"click in another process", ExternalClickSnapshot {QPointF(500, 700), 7, now}, std::nullopt},
        {"no click", std::nullopt, std::nullopt},
    };
    for (const auto& row : clicks) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CorrectionObservation::recentClickAnchorRect(accessibility, chat, row.click, now), row.box);
    }

    // A conversation application of the catalogue gets the box above its composer line;
    // an application without a row gets none.
    const RunningApplication wechat {42, 1, std::nullopt, QStringLiteral("企业微信")};
    const auto box = CorrectionObservation::profileComposerRect(accessibility, wechat);
    ASSERT_TRUE(box);
    EXPECT_GE(box->height(), 76);
    EXPECT_LE(box->height(), 180);
    EXPECT_LE(box->bottom(), 800);
    EXPECT_FALSE(CorrectionObservation::profileComposerRect(accessibility, chat));
    accessibility.setTrusted(false);
    EXPECT_FALSE(CorrectionObservation::profileComposerRect(accessibility, wechat));
}

TEST(FinalTextRecognition, ScreenshotsLeftByAnEarlierRunAreRemovedAtStartUp)
{
    QTemporaryDir temporary;
    const QString folder = temporary.path() + QStringLiteral("/Orvane-DictionaryReview");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile stale(folder + QStringLiteral("/old.png"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    Watch watch([&](CorrectionObservation::Services& services) {
        services.temporaryDirectory = temporary.path();
        services.captureScreenshot = [](qint64, QString) -> QCoro::Task<CapturedScreenshot> { co_return CapturedScreenshot {}; };
    });
    EXPECT_FALSE(QFile::exists(stale.fileName()));
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0);
}
