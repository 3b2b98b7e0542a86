#include "onboarding/permissions/PermissionSettingsLocator.h"
#include "onboarding/SystemLog.h"
#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/TesseractTextRecognizer.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11RunningApplications.h"
#include "platform/linux/x11/X11ScreenGrabber.h"
#include "platform/linux/x11/X11ShareableContent.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <QDeadlineTimer>
#include <QProcess>

namespace {

using namespace std::chrono_literals;

// For a failure message.
std::string describe(const std::optional<PermissionSettingsLocation>& location)
{
    if (!location)
        return "no settings window";
    QString text;
    QDebug(&text) << "window" << location->window << "rows" << location->matchingRows.value_or(-1) << "row"
                  << location->appRow.value_or(QRectF()) << "switch" << location->toggle.value_or(QRectF());
    return text.toStdString();
}

// A settings-like Qt window carrying GNOME's settings window class on a private display
// with a window manager and the accessibility bus, located through the real window list,
// AT-SPI walk, capture and Tesseract, as if its page listed applications.
class PermissionLocatorX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        X11TestSession::Options options;
        options.windowManager = true;
        options.accessibilityBus = true;
        session = std::make_unique<X11TestSession>(options);
        QString error;
        ASSERT_TRUE(session->start(&error)) << error.toStdString();
        session->exportToCurrentProcess();
        auto connection = std::make_shared<X11Connection>();
        LinuxPermissionProbe::Endpoints endpoints;
        // The private accessibility bus starts on the first call, slowly on a loaded machine.
        endpoints.deadline = std::chrono::seconds(10);
        endpoints.busAddress = session->sessionBusAddress();
        endpoints.display = session->display();
        probe = std::make_shared<LinuxPermissionProbe>(endpoints);
        accessibility = std::make_shared<AtSpiAccessibilityService>(probe, session->sessionBusAddress());
        accessibility->requestTrust();
        ASSERT_TRUE(waitUntil([&] { return accessibility->isTrusted(); }, 10s));
        applications = std::make_shared<X11RunningApplications>();
        windows = std::make_shared<X11ShareableContent>(connection);
        grabber = std::make_shared<X11ScreenGrabber>(connection);
        recognizer = std::make_shared<TesseractTextRecognizer>();
    }

    void TearDown() override
    {
        if (child) {
            child->kill();
            child->waitForFinished(5000);
        }
    }

    // Starts the settings window; its X window id once it is shown.
    quint32 startSettings(const QStringList& arguments, bool accessible)
    {
        child = std::make_unique<QProcess>();
        QProcessEnvironment environment = session->environment();
        if (accessible) {
            environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
            environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        } else {
            // No session bus, so no way to the accessibility bus: nothing of it is published.
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
            environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        }
        child->setProcessEnvironment(environment);
        child->start(QStringLiteral(ORVANE_SETTINGS_WINDOW_CHILD),
                     QStringList {QStringLiteral("--window-class"), QStringLiteral("gnome-control-center")} + arguments);
        if (!child->waitForStarted(10000))
            return 0;
        QDeadlineTimer deadline(30s);
        while (!child->canReadLine() && !deadline.hasExpired() && child->state() == QProcess::Running)
            child->waitForReadyRead(50);
        const QList<QByteArray> words = child->readLine().trimmed().split(' ');
        return words.size() == 2 && words.first() == "ready" ? words.last().toUInt() : 0;
    }

    PermissionSettingsLocator::Facilities facilities()
    {
        SettingsDesktop desktop = SettingsDesktop::linux();
        desktop.listsApplications = true;
        return {.runningApplications = applications.get(),
                .shareableContent = windows.get(),
                .permissions = probe.get(),
                .accessibility = accessibility.get(),
                .screenGrabber = grabber.get(),
                .textRecognizer = recognizer.get(),
                .log = &log,
                .desktop = desktop};
    }

    // Locates until a run settles on one row with a switch (the window manager and the
    // accessibility bus catch up with a new window at their own pace); the last answer.
    std::optional<PermissionSettingsLocation> locateRow()
    {
        std::optional<PermissionSettingsLocation> location;
        waitUntil([&] {
            const qsizetype before = log.lines().size();
            location = PermissionSettingsLocator::locate(facilities(), QStringLiteral("Orvane"), QString(),
                                                         SystemPermission::microphone);
            lastRunLog = log.lines().mid(before);
            return location && location->toggle.has_value();
        }, 30s);
        return location;
    }

    std::optional<QRectF> windowFrame(quint32 windowID)
    {
        for (const ShareableWindow& window : windows->current().windows) {
            if (window.windowID == windowID)
                return window.frame;
        }
        return std::nullopt;
    }

    std::unique_ptr<X11TestSession> session;
    std::shared_ptr<LinuxPermissionProbe> probe;
    std::shared_ptr<AtSpiAccessibilityService> accessibility;
    std::shared_ptr<X11RunningApplications> applications;
    std::shared_ptr<X11ShareableContent> windows;
    std::shared_ptr<X11ScreenGrabber> grabber;
    std::shared_ptr<TesseractTextRecognizer> recognizer;
    RecordingSystemLog log;
    // What the last locator run wrote to the system log.
    QStringList lastRunLog;
    std::unique_ptr<QProcess> child;
};

} // namespace

// The row comes from the accessibility tree: the label with our name and the check box or
// toggle button beside it, its state read as the switch's; no capture is read.
TEST_F(PermissionLocatorX11, TheTreeGivesTheRowAndItsSwitchState)
{
    const struct {
        const char* control;
        bool checked;
    } cases[] = {{"checkbox", true}, {"checkbox", false}, {"toggle", true}, {"toggle", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.control) + (c.checked ? " checked" : " unchecked"));
        QStringList arguments {QStringLiteral("--control"), QString::fromLatin1(c.control)};
        if (!c.checked)
            arguments.append(QStringLiteral("--unchecked"));
        const quint32 windowID = startSettings(arguments, true);
        ASSERT_NE(windowID, 0u);
        const std::optional<PermissionSettingsLocation> location = locateRow();
        ASSERT_TRUE(location && location->toggle) << describe(location);
        const std::optional<QRectF> frame = windowFrame(windowID);
        ASSERT_TRUE(frame);
        EXPECT_EQ(location->window, *frame);
        EXPECT_EQ(location->toggleEnabled, std::optional<bool>(c.checked));
        EXPECT_EQ(location->matchingRows, std::optional<int>(1));
        ASSERT_TRUE(location->appRow);
        EXPECT_TRUE(frame->contains(*location->appRow)) << "row outside the window";
        EXPECT_TRUE(frame->contains(*location->toggle)) << "switch outside the window";
        EXPECT_GT(location->toggle->left(), location->appRow->right());
        // Read from the tree: the capture is never looked at.
        EXPECT_EQ(lastRunLog, QStringList());
        child->kill();
        child->waitForFinished(5000);
    }
}

// A window whose accessibility is off: the capture, read by Tesseract, gives the label and
// the painted blue switch beside it, which reads as on.
TEST_F(PermissionLocatorX11, WithoutTheTreeTheCaptureGivesTheLabelAndThePaintedSwitch)
{
    const quint32 windowID = startSettings({QStringLiteral("--control"), QStringLiteral("painted")}, false);
    ASSERT_NE(windowID, 0u);
    // Nothing of the window is on the accessibility bus.
    EXPECT_FALSE(accessibility->applicationElement(child->processId(), 500ms));
    const std::optional<PermissionSettingsLocation> location = locateRow();
    ASSERT_TRUE(location && location->toggle) << describe(location) << " " << lastRunLog.join(QLatin1Char(' ')).toStdString();
    const std::optional<QRectF> frame = windowFrame(windowID);
    ASSERT_TRUE(frame);
    EXPECT_EQ(location->toggleEnabled, std::optional<bool>(true));
    EXPECT_EQ(location->matchingRows, std::optional<int>(1));
    ASSERT_TRUE(location->appRow);
    EXPECT_TRUE(frame->contains(*location->appRow)) << "row outside the window";
    EXPECT_TRUE(frame->contains(*location->toggle)) << "switch outside the window";
    EXPECT_GT(location->toggle->left(), location->appRow->right());
    EXPECT_EQ(lastRunLog, QStringList {QStringLiteral("permissionGuidance locate ownLabels=1")});
}
