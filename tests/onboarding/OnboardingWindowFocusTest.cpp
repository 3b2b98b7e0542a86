#include "onboarding/OnboardingWindowFocus.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

// The desktop's front process decides before the toolkit's own view: a key pressed right
// after the user switched to another application is not the guide's, though the toolkit
// still counts the guide's window active.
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
    const OnboardingWindowFocus focus([&] { return front; });
    for (QWidget* window : {&main, &other})
        window->show();
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.active == &main ? "main" : "other") << " front " << row.front.value_or(-1));
        row.active->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(row.active, 5000));
        front = row.front;
        EXPECT_EQ(focus.mainWindowFocused(), row.expected);
    }
}
