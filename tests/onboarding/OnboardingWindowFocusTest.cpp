#include "HeldFrontLooks.h"

#include "onboarding/OnboardingWindowFocus.h"
#include "support/AwaitTask.h"

#include <QCoro/QCoroTimer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

// The desktop's front process decides before the toolkit's own view: a key pressed right
// after the user switched to another application is not the guide's, though the toolkit
// still counts the guide's window active. A question answers from the last look and looks
// again, so the one after it sees the switch.
TEST(OnboardingWindowFocus, TheDesktopsFrontProcessDecidesBeforeTheToolkit)
{
    QWidget main;
    main.setObjectName(QStringLiteral("zenu.mainWindow"));
    QWidget other;
    const qint64 self = QCoreApplication::applicationPid();
    struct Row {
        QWidget* active;
        std::optional<qint64> front;
        bool expected;
    };
    const Row rows[] = {
        {&main, std::nullopt, true},
        {&main, self, true},
        {&main, self + 1, false},
        {&other, self, false},
        {&other, std::nullopt, false},
    };
    std::optional<qint64> front;
    OnboardingWindowFocus focus([&] { return readyTask(front); });
    for (QWidget* window : {&main, &other})
        window->show();
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.active == &main ? "main" : "other") << " front " << row.front.value_or(-1));
        row.active->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(row.active, 5000));
        front = row.front;
        focus.mainWindowFocused();
        EXPECT_EQ(focus.mainWindowFocused(), row.expected);
    }
}

namespace {

QCoro::Task<std::optional<qint64>> answerLater(std::chrono::milliseconds after, std::optional<qint64> front)
{
    co_await QCoro::sleepFor(after);
    co_return front;
}

} // namespace

// The look may wait on other applications (a Wayland desktop asks them): a question never
// waits for it, one look runs at a time, and questions asked meanwhile get one more look.
TEST(OnboardingWindowFocus, AQuestionNeverWaitsForTheLook)
{
    QWidget main;
    main.setObjectName(QStringLiteral("zenu.mainWindow"));
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main, 5000));
    int looks = 0;
    const qint64 another = QCoreApplication::applicationPid() + 1;
    OnboardingWindowFocus focus([&] {
        ++looks;
        return answerLater(std::chrono::milliseconds(300), another);
    });
    QElapsedTimer asked;
    asked.start();
    EXPECT_TRUE(focus.mainWindowFocused()) << "no look has answered: the toolkit's view";
    EXPECT_TRUE(focus.mainWindowFocused());
    EXPECT_LT(asked.elapsed(), 100);
    EXPECT_EQ(looks, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return looks == 2; }, 5000)) << "no look after the questions";
    EXPECT_FALSE(focus.mainWindowFocused()) << "the other application is in front";
    EXPECT_TRUE(QTest::qWaitFor([&] { return looks == 3; }, 5000)) << "no look after the question asked during the second";
}

// On a slow machine the look lags the toolkit: the guide's window is active and the last
// look that answered began before that. The activation is the newer news, so a key
// pressed at once is the guide's. A look begun after it decides again once the desktop's
// answer has moved; one still naming the application in front before the activation is a
// window manager that has not noted the switch yet.
TEST(OnboardingWindowFocus, AnActivationCountsUntilALookBegunAfterItAnswers)
{
    QWidget main;
    main.setObjectName(QStringLiteral("zenu.mainWindow"));
    QWidget other;
    for (QWidget* window : {&other, &main})
        window->show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 5000));
    const qint64 another = QCoreApplication::applicationPid() + 1;
    struct Row {
        const char* name;
        std::optional<qint64> lateAnswer;
        bool afterTheLateLook;
    };
    const Row rows[] = {
        {"another application came in front meanwhile", another + 1, false},
        {"the window manager has not noted the switch yet", another, true},
        {"the guide is still in front", QCoreApplication::applicationPid(), true},
        {"the desktop cannot tell", std::nullopt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 5000));
        auto looks = std::make_shared<HeldFrontLooks>();
        looks->answer = another;
        OnboardingWindowFocus focus(HeldFrontLooks::of(looks));
        ASSERT_TRUE(QTest::qWaitFor([&] { return looks->answered > 0; }, 5000));
        EXPECT_FALSE(focus.mainWindowFocused()) << "another application is in front";

        looks->holds = true;
        main.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main, 5000));
        EXPECT_TRUE(focus.mainWindowFocused()) << "the last answer is older than the activation";
        EXPECT_TRUE(focus.mainWindowFocused());

        const int answered = looks->answered;
        looks->answer = row.lateAnswer;
        looks->letGo();
        ASSERT_TRUE(QTest::qWaitFor([&] { return looks->answered > answered; }, 5000));
        EXPECT_EQ(focus.mainWindowFocused(), row.afterTheLateLook);
    }
}

// The window manager may note a switch after the toolkit did: while the desktop names a
// front process the toolkit disagrees with, it is looked at again unasked, so a key pressed
// later is decided on what the desktop says by then. The looks end when the two agree, or
// after a moment.
TEST(OnboardingWindowFocus, ADesktopThatDisagreesWithTheToolkitIsLookedAtAgainUnasked)
{
    QWidget main;
    main.setObjectName(QStringLiteral("zenu.mainWindow"));
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main, 5000));
    const qint64 another = QCoreApplication::applicationPid() + 1;
    auto looks = std::make_shared<HeldFrontLooks>();
    looks->answer = another;
    OnboardingWindowFocus focus(HeldFrontLooks::of(looks));
    ASSERT_TRUE(QTest::qWaitFor([&] { return looks->answered > 0; }, 5000));
    EXPECT_FALSE(focus.mainWindowFocused()) << "the desktop names another application";

    looks->answer = QCoreApplication::applicationPid();
    const int answered = looks->answered;
    ASSERT_TRUE(QTest::qWaitFor([&] { return looks->answered > answered; }, 5000)) << "no look without a question";
    EXPECT_TRUE(focus.mainWindowFocused()) << "the first key after the desktop agreed";

    looks->answer = another;
    focus.mainWindowFocused();
    EXPECT_TRUE(QTest::qWaitFor([&] { return looks->answered >= answered + 22; }, 10000))
        << "the disagreeing desktop was looked at " << looks->answered - answered << " times";
    const int settled = looks->answered;
    QTest::qWait(500);
    EXPECT_EQ(looks->answered, settled) << "the looks go on while the desktop keeps disagreeing";
}
