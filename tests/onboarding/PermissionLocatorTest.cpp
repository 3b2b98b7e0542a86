#include "onboarding/permissions/PermissionSettingsLocator.h"
#include "onboarding/SystemLog.h"
#include "platform/simulated/SimulatedAccessibilityService.h"
#include "platform/simulated/SimulatedPermissionProbe.h"
#include "platform/simulated/SimulatedRunningApplications.h"
#include "platform/simulated/screen/SimulatedScreen.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace Locator = PermissionSettingsLocator;

namespace {

const QColor blue(0, 122, 255);
const QColor grey(120, 120, 120);
const QColor background(236, 236, 236);

// A recogniser that answers the same lines for any picture and counts its calls.
class FixedTextRecognizer final : public TextRecognizer {
public:
    QList<RecognizedTextLine> lines;
    int calls = 0;
    QList<QList<RecognizedTextLine>> recognize(const QString&, const QList<TextRecognitionRequest>& requests) override
    {
        ++calls;
        return QList<QList<RecognizedTextLine>>(requests.size(), lines);
    }
};

QImage canvas(int width = 400, int height = 100)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(background);
    return image;
}

void paint(QImage& image, const QRect& rect, const QColor& colour)
{
    QPainter painter(&image);
    painter.fillRect(rect, colour);
}

} // namespace

TEST(PermissionLocator, NameRuleTrimsLowersAndDropsTheSuffixAfterTrimming)
{
    const struct {
        const char* first;
        const char* second;
        bool same;
    } cases[] = {
        {"Orvane", "Orvane", true},
        {"  Orvane\n", "Orvane", true},
        {"ORVANE", "orvane", true},
        {"Orvane.app", "Orvane", true},
        {"Orvane.APP", "orvane", true},
        {"Or.appvane", "Orvane", true},
        // The blank before the suffix survives: trimming came first.
        {"Orvane .app", "Orvane", false},
        {"Orvane 2", "Orvane", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(Locator::matches(QString::fromUtf8(c.first), QString::fromUtf8(c.second)), c.same);
    }
}

TEST(PermissionLocator, SwitchBlobsAreAcceptedByTheirSizeAgainstALabelOfTwentyPixels)
{
    const QRectF label(20, 40, 60, 20);
    const struct {
        int width;
        int height;
        bool accepted;
    } cases[] = {
        {36, 18, true},  {100, 40, true}, {36, 14, true},   {49, 14, true},   {75, 50, true},  {60, 40, true},
        {35, 18, false}, {101, 40, false}, {60, 13, false}, {90, 51, false},
        {50, 14, false}, // wider than 3.5 times its height
        {60, 50, false}, // narrower than 1.5 times its height
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.width).arg(c.height).toStdString());
        QImage image = canvas(400, 140);
        const QRect blob(120, 50 - c.height / 2, c.width, c.height);
        paint(image, blob, blue);
        const auto found = Locator::switchRect(image, label);
        EXPECT_EQ(found.has_value(), c.accepted);
        if (found && c.accepted) {
            EXPECT_EQ(*found, blob);
        }
    }
}

TEST(PermissionLocator, TwoSwitchesBesideOneLabelGiveNone)
{
    QImage image = canvas();
    paint(image, QRect(120, 40, 44, 20), blue);
    paint(image, QRect(200, 40, 44, 20), grey);
    EXPECT_FALSE(Locator::switchRect(image, QRectF(20, 40, 60, 20)));
    paint(image, QRect(200, 40, 44, 20), background);
    EXPECT_EQ(Locator::switchRect(image, QRectF(20, 40, 60, 20)), QRect(120, 40, 44, 20));
}

TEST(PermissionLocator, ANarrowImageTakesItsReferenceRedFromColumnZero)
{
    // A grey 3 × 1 blob beside a 1-pixel label counts only when it differs from the
    // reference colour, which a 6-pixel-wide image takes from its first column.
    QImage image = canvas(6, 10);
    paint(image, QRect(2, 4, 3, 1), grey);
    const QRectF label(0, 4, 1, 1);
    EXPECT_EQ(Locator::switchRect(image, label), QRect(2, 4, 3, 1));
    paint(image, QRect(0, 0, 1, 10), grey);
    EXPECT_FALSE(Locator::switchRect(image, label));
}

TEST(PermissionLocator, ASwitchIsOnAboveEightPercentAccentBlue)
{
    QImage image = canvas(10, 10); // 100 pixels
    for (int i = 0; i < 8; ++i)
        image.setPixelColor(i, 0, blue);
    EXPECT_EQ(Locator::isSwitchEnabled(image, QRectF(0, 0, 10, 10)), false);
    image.setPixelColor(8, 0, blue);
    EXPECT_EQ(Locator::isSwitchEnabled(image, QRectF(0, 0, 10, 10)), true);
    EXPECT_EQ(Locator::isSwitchEnabled(image, QRectF(20, 20, 5, 5)), std::nullopt);
}

// The settings application on a simulated desktop: its window, its tree and its picture.
class PermissionLocatorWindow : public ::testing::Test {
protected:
    static constexpr qint64 settingsPid = 4242;
    const QRectF window {100, 50, 800, 600};

    void SetUp() override
    {
        running.launch(settingsPid, QStringLiteral("org.gnome.Settings"), QStringLiteral("Settings"),
                       QStringLiteral("gnome-control-center"));
        ShareableContentSnapshot content;
        content.windows.append(ShareableWindow {.windowID = 7, .ownerProcessID = settingsPid, .layer = 0,
                                                .onScreen = true, .frame = window});
        screen.setContent(content);
        QImage picture(1600, 1200, QImage::Format_RGB32);
        picture.fill(background);
        screen.setPicture(7, picture);
        accessibility.setTrusted(true);
        application = accessibility.addApplication(settingsPid);
        root = element(application, "AXWindow", "", window);
        element(root, "AXStaticText", "Screen Recording", QRectF(400, 60, 200, 20));
    }

    AccessibleElement element(const AccessibleElement& parent, const char* role, const QString& text, const QRectF& frame)
    {
        return accessibility.addElement(parent, {{AccessibilityAttribute::role, QString::fromUtf8(role)},
                                                 {AccessibilityAttribute::title, text},
                                                 {AccessibilityAttribute::position, frame.topLeft()},
                                                 {AccessibilityAttribute::size, frame.size()}});
    }

    Locator::Facilities facilities(bool listing = true)
    {
        SettingsDesktop desktop = SettingsDesktop::linux();
        desktop.listsApplications = listing;
        return {.runningApplications = &running, .shareableContent = &screen, .permissions = &permissions,
                .accessibility = &accessibility, .screenGrabber = &screen, .textRecognizer = &recognizer,
                .log = &log, .desktop = desktop};
    }

    std::optional<PermissionSettingsLocation> locate(const QString& appPath = {}, bool listing = true)
    {
        return Locator::locate(facilities(listing), QStringLiteral("Orvane"), appPath, SystemPermission::screenCapture);
    }

    SimulatedRunningApplications running;
    SimulatedScreen screen;
    SimulatedPermissionProbe permissions {true, true};
    SimulatedAccessibilityService accessibility;
    FixedTextRecognizer recognizer;
    RecordingSystemLog log;
    AccessibleElement application;
    AccessibleElement root;
};

TEST_F(PermissionLocatorWindow, ASwitchCountsOnlyWhileItsCentreIsWithinTheTallerHeightOfTheLabel)
{
    // A 12-high label and a 10-high check box: centres 11.9 apart count, 12 apart do not.
    const struct {
        double centreOffset;
        double left;
        bool candidate;
    } cases[] = {{11.9, 430, true}, {12.0, 430, false}, {0, 410, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.centreOffset);
        const QRectF label(320, 200, 100, 12);
        const QRectF box(c.left, label.center().y() + c.centreOffset - 5, 20, 10);
        QList<SettingsNode> nodes {
            {.role = QStringLiteral("AXStaticText"), .text = QStringLiteral("Screen Recording"),
             .frame = QRectF(400, 60, 200, 20)},
            {.role = QStringLiteral("AXStaticText"), .text = QStringLiteral("Orvane"), .frame = label},
            {.role = QStringLiteral("AXCheckBox"), .frame = box, .value = true},
        };
        const auto decision = Locator::decide(nodes, window, QStringLiteral("Orvane"), {},
                                              SystemPermission::screenCapture, nullptr);
        if (c.candidate) {
            ASSERT_TRUE(decision.answer);
            EXPECT_EQ(decision.answer->toggle, box);
            EXPECT_EQ(decision.answer->toggleEnabled, true);
            EXPECT_EQ(decision.answer->appRow, label);
        } else {
            EXPECT_FALSE(decision.answer);
            ASSERT_TRUE(decision.partial);
            EXPECT_EQ(decision.partial->matchingRows, 1);
            EXPECT_EQ(decision.partial->appRow, label);
            EXPECT_FALSE(decision.partial->toggle);
        }
    }
}

TEST_F(PermissionLocatorWindow, ATreeWithTheRowAndItsSwitchAnswersWithoutACapture)
{
    element(root, "AXStaticText", "Orvane.app", QRectF(400, 200, 100, 20));
    const AccessibleElement box = element(root, "AXCheckBox", "", QRectF(700, 202, 30, 16));
    accessibility.set(box, AccessibilityAttribute::value, 1.0);
    const auto location = locate();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->window, window);
    EXPECT_EQ(location->toggle, QRectF(700, 202, 30, 16));
    EXPECT_EQ(location->toggleEnabled, true);
    EXPECT_EQ(location->matchingRows, 1);
    EXPECT_EQ(location->appRow, QRectF(400, 200, 100, 20));
    EXPECT_EQ(screen.grabs(), 0);
    EXPECT_EQ(recognizer.calls, 0);
}

TEST_F(PermissionLocatorWindow, TwoRowsOfTheSameNameAreCountedWithoutACaptureUnlessOneNamesTheProgram)
{
    const AccessibleElement first = element(root, "AXStaticText", "Orvane", QRectF(400, 200, 100, 20));
    element(root, "AXCheckBox", "", QRectF(700, 202, 30, 16));
    const AccessibleElement second = element(root, "AXStaticText", "Orvane", QRectF(400, 300, 100, 20));
    const AccessibleElement secondBox = element(root, "AXCheckBox", "", QRectF(700, 302, 30, 16));
    auto location = locate(QStringLiteral("/opt/orvane/Orvane.app"));
    ASSERT_TRUE(location);
    EXPECT_EQ(location->matchingRows, 2);
    EXPECT_FALSE(location->appRow);
    EXPECT_FALSE(location->toggle);
    EXPECT_EQ(screen.grabs(), 0);

    // A reference to the program's own path picks the second row, and its switch.
    accessibility.set(second, AccessibilityAttribute::identifier, QStringLiteral("/opt/orvane/Orvane.app"));
    accessibility.set(first, AccessibilityAttribute::identifier, QStringLiteral("/usr/lib/other/Orvane.app"));
    location = locate(QStringLiteral("/opt/orvane/Orvane.app"));
    ASSERT_TRUE(location);
    EXPECT_EQ(location->matchingRows, 1);
    EXPECT_EQ(location->appRow, QRectF(400, 300, 100, 20));
    EXPECT_EQ(location->toggle, QRectF(700, 302, 30, 16));
    (void)secondBox;
}

TEST_F(PermissionLocatorWindow, TheWalkStopsAfterThreeHundredFiftyElements)
{
    // Root window and title already make two; the application element is the first taken.
    QList<AccessibleElement> added;
    for (int i = 0; i < 400; ++i)
        added.append(element(root, "AXStaticText", QStringLiteral("filler %1").arg(i), QRectF(400, 300, 10, 10)));
    accessibility.clearReads();
    Locator::walk(accessibility, settingsPid, window);
    const QStringList reads = accessibility.reads();
    // Taken: application, window, title, then fillers 0 … 346 (350 in all).
    const auto readOf = [&](const AccessibleElement& e) {
        return std::any_of(reads.begin(), reads.end(),
                           [&](const QString& read) { return read.startsWith(e.objectPath + QLatin1Char(' ')); });
    };
    EXPECT_TRUE(readOf(added.at(346)));
    EXPECT_FALSE(readOf(added.at(347)));
}

TEST_F(PermissionLocatorWindow, AnotherPagesTitleInTheCaptureGivesTheWindowOnly)
{
    permissions.setAccessibilityTrusted(false);
    recognizer.lines = {
        {.text = QStringLiteral("Accessibility"), .confidence = 0.9, .box = QRectF(0.4, 0.05, 0.2, 0.04)},
        {.text = QStringLiteral("Orvane"), .confidence = 0.95, .box = QRectF(0.4, 0.5, 0.1, 0.03)},
    };
    auto location = locate();
    ASSERT_TRUE(location);
    EXPECT_EQ(recognizer.calls, 1);
    EXPECT_FALSE(location->matchingRows);
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("permissionGuidance locate")).isEmpty());

    // On its own page the same label counts (confidence 0.95, no switch needed).
    recognizer.lines.removeFirst();
    location = locate();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->matchingRows, 1);
    ASSERT_TRUE(location->appRow);
    EXPECT_NEAR(location->appRow->left(), window.left() + 0.4 * window.width(), 0.01);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("permissionGuidance locate")),
              QStringList {QStringLiteral("permissionGuidance locate ownLabels=1")});
}

TEST_F(PermissionLocatorWindow, WithoutAListOfApplicationsTheLocatorAnswersTheWindowOnly)
{
    element(root, "AXStaticText", "Orvane", QRectF(400, 200, 100, 20));
    accessibility.clearReads();
    const auto location = locate({}, false);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->window, window);
    EXPECT_FALSE(location->matchingRows);
    EXPECT_FALSE(location->toggle);
    EXPECT_TRUE(accessibility.reads().isEmpty());
    EXPECT_EQ(screen.grabs(), 0);
    EXPECT_EQ(recognizer.calls, 0);
}

TEST_F(PermissionLocatorWindow, NoSettingsWindowOnScreenGivesNoLocation)
{
    running.terminate(settingsPid);
    EXPECT_FALSE(locate());
    running.launch(settingsPid, std::nullopt, QStringLiteral("Files"), QStringLiteral("nautilus"));
    EXPECT_FALSE(locate());
}
