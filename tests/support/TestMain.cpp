#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include <sys/stat.h>

// Every test executable runs with a Qt application (offscreen in CI) and test-mode
// standard paths, so nothing touches the user's real folders.
int main(int argc, char** argv)
{
    ::umask(077);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ORVANE_RESOURCES_DIR"))
        qputenv("ORVANE_RESOURCES_DIR", ORVANE_TEST_RESOURCES_DIR);
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
