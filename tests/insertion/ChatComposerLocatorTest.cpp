#include "insertion/ChatComposerLocator.h"
#include "platform/simulated/SimulatedAccessibilityService.h"
#include "support/QtPrinters.h"
#include "support/SharedDebugLog.h"

#include <gtest/gtest.h>

namespace {

namespace AX = AccessibilityAttribute;
using namespace ChatComposerLocator;

AccessibilityTreeNode node(const char* role, const char* value, const char* frame, bool focused = false)
{
    AccessibilityTreeNode result;
    result.role = QString::fromUtf8(role);
    if (value)
        result.valuePreview = QString::fromUtf8(value);
    if (frame)
        result.frameDescription = QString::fromUtf8(frame);
    result.isFocused = focused;
    return result;
}

} // namespace

TEST(ChatComposerLocator, FrameTextsGiveRectanglesOnlyWhenAllFourNumbersReadAndTheSizeIsPositive)
{
    const struct {
        const char* text;
        std::optional<QRectF> rect;
    } cases[] = {
        {"x=10 y=20 w=300 h=40", QRectF(10, 20, 300, 40)},
        {"frame x=-5.5 y=0   w=1.5 h=2 more", QRectF(-5.5, 0, 1.5, 2)},
        {"x=10 y=20 w=0 h=40", std::nullopt},
        {"x=10 y=20 w=300 h=-1", std::nullopt},
        {"x=1.2.3 y=20 w=300 h=40", std::nullopt},
        {"x=10 y=20 w=300", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(rectFromFrameDescription(QString::fromUtf8(row.text)), row.rect);
    }
    EXPECT_EQ(rectFromFrameDescription(std::nullopt), std::nullopt);
}

TEST(ChatComposerLocator, NodesAreScoredAndAcceptedLikeComposers)
{
    const QRectF window(0, 0, 1200, 800);
    auto described = [](AccessibilityTreeNode n, const char* description) {
        n.description = QString::fromUtf8(description);
        return n;
    };
    auto identified = [](AccessibilityTreeNode n, const char* identifier) {
        n.identifier = QString::fromUtf8(identifier);
        return n;
    };
    auto titled = [](AccessibilityTreeNode n, const char* title) {
        n.title = QString::fromUtf8(title);
        return n;
    };
    auto secure = [](AccessibilityTreeNode n) {
        n.subrole = QStringLiteral("AXSecureTextField");
        return n;
    };
    const struct {
        const char* name;
        AccessibilityTreeNode node;
        std::optional<int> score;
    } cases[] = {
        // 16 + 14 + 4 + 4 + 3 + 4 + 6 + 3 + 4.
        {"focused wide text area low in the window", node("AXTextArea", "hello", "x=100 y=640 w=840 h=60", true), 58},
        {"static text 300 wide: 21 is not enough", node("AXStaticText", "hello", "x=0 y=600 w=300 h=40"), std::nullopt},
        {"static text a third of the window: 24", node("AXStaticText", "hello", "x=0 y=600 w=400 h=40"), 24},
        {"group described as a message field", described(node("AXGroup", "hi", nullptr), "Write a MESSAGE"), 8},
        {"identifier naming an input", identified(node("AXGroup", "hi", nullptr), "chat-input-box"), 10},
        {"identifier naming an editor: not accepted alone", identified(node("AXGroup", "hi", nullptr), "rich-editor"), std::nullopt},
        {"combo box", node("AXComboBox", "hi", nullptr, true), 20},
        {"text only in the title", titled(node("AXTextField", nullptr, nullptr), "Search"), std::nullopt},
        {"value equal to the title", titled(node("AXTextField", " Type here ", nullptr), "Type here"), std::nullopt},
        {"placeholder of one assistant", node("AXTextArea", "Message ChatGPT", nullptr), std::nullopt},
        {"placeholder in other letter case", node("AXTextArea", "ASK ANYTHING", nullptr), std::nullopt},
        {"Chinese placeholder", node("AXTextArea", "随心输入，回车发送", nullptr), std::nullopt},
        {"password field", secure(node("AXTextField", "secret", nullptr, true)), std::nullopt},
        {"empty text", node("AXTextArea", "  \n ", nullptr, true), std::nullopt},
        {"over 4000 characters", node("AXTextArea", QString(4001, QLatin1Char('a')).toUtf8().constData(), nullptr), std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto candidate = composerCandidate(row.node, window);
        ASSERT_EQ(candidate.has_value(), row.score.has_value());
        if (candidate) {
            EXPECT_EQ(candidate->score, *row.score);
        }
    }
    // Without a window frame only the node's own frame counts: 16 + 14 + 4 + 4 + 3.
    EXPECT_EQ(composerCandidate(node("AXTextArea", " hello\n", "x=100 y=640 w=840 h=60", true), std::nullopt)->score, 41);
    EXPECT_EQ(composerCandidate(node("AXTextArea", " hello\n", nullptr), std::nullopt)->text, QStringLiteral("hello"));
}

TEST(ChatComposerLocator, TheBestComposerOfATreeIsTheFirstWithTheTopScore)
{
    SharedDebugLog log;
    SimulatedAccessibilityService accessibility;
    RunningApplication application {42, 1, QStringLiteral("org.example.chat")};
    AccessibilityTreeSnapshot snapshot;
    snapshot.root = node("AXWindow", nullptr, "x=0 y=0 w=1200 h=800");
    AccessibilityTreeNode group = node("AXGroup", nullptr, nullptr);
    group.children = {node("AXStaticText", "history", "x=0 y=0 w=1200 h=500"), node("AXTextArea", "first", "x=0 y=700 w=900 h=40")};
    snapshot.root.children = {group, node("AXTextArea", "second", "x=0 y=700 w=900 h=40")};

    const auto best = composerCandidateFromAXTree(accessibility, snapshot, application);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->text, QStringLiteral("first"));
    EXPECT_EQ(best->frame, QRectF(0, 700, 900, 40));
    EXPECT_EQ(log.linesWith(QStringLiteral("axTreeFallback candidate")),
        QStringList {QStringLiteral("finalTextCapture axTreeFallback candidate bundle=org.example.chat score=44 length=5 rect=x=0 y=700 w=900 h=40")});

    AccessibilityTreeSnapshot empty;
    empty.root = node("AXWindow", nullptr, nullptr);
    EXPECT_FALSE(composerCandidateFromAXTree(accessibility, empty, RunningApplication {7, 1}));
    EXPECT_EQ(log.linesWith(QStringLiteral("noComposerCandidate")),
        QStringList {QStringLiteral("finalTextCapture axTreeFallback skipped reason=noComposerCandidate bundle=nil pid=7")});
}

TEST(ChatComposerLocator, TheWindowFrameComesFromTheFocusedMainOrFirstReadableWindow)
{
    SimulatedAccessibilityService accessibility;
    const AccessibleElement app = accessibility.addApplication(42);
    const AccessibleElement unreadable = accessibility.addElement(app, {{AX::position, QPointF(1, 1)}});
    const AccessibleElement listed = accessibility.addElement(app, {{AX::position, QPointF(5, 6)}, {AX::size, QSizeF(700, 500)}});
    const AccessibleElement main = accessibility.addElement(app, {{AX::position, QPointF(10, 20)}, {AX::size, QSizeF(800, 600)}});
    accessibility.set(app, AX::windows, QList<AccessibleElement> {unreadable, listed});
    const RunningApplication application {42, 1};

    EXPECT_EQ(focusedWindowRect(accessibility, application), QRectF(5, 6, 700, 500));
    accessibility.set(app, AX::focusedWindow, unreadable);
    accessibility.set(app, AX::mainWindow, main);
    EXPECT_EQ(focusedWindowRect(accessibility, application), QRectF(10, 20, 800, 600));

    // The snapshot's root has no frame: the window's frame places the node instead.
    AccessibilityTreeSnapshot snapshot;
    snapshot.root = node("AXWindow", nullptr, nullptr);
    snapshot.root.children = {node("AXStaticText", "hello", "x=10 y=500 w=400 h=40")};
    EXPECT_EQ(composerCandidateFromAXTree(accessibility, snapshot, application)->score, 4 + 4 + 3 + 4 + 6 + 3 + 4);

    accessibility.setTrusted(false);
    EXPECT_EQ(focusedWindowRect(accessibility, application), std::nullopt);
    EXPECT_FALSE(composerCandidateFromAXTree(accessibility, snapshot, application));
}
