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
