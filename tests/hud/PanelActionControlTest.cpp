/*
 * Checks how a small round control reacts to hover, clicks and being disabled, and how the brand
 * logo finds or replaces its images. The control tests build a real window around one control,
 * send it events synchronously, and read back what its callbacks recorded and what it logged. The
 * logo tests share one image store between lookups, pointed once at an empty folder and once at
 * the shipped resources, and judge by the log and the drawn pixels.
 */
#include "configuration/L10n.h"
#include "hud/BrandLogo.h"
#include "hud/PanelActionControl.h"
#include "platform/simulated/SimulatedApplicationBundle.h"
#include "support/CapturedLog.h"
#include "support/SharedDebugLog.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Holds one control in a shown window and records what its two callbacks report. The window is the
// control's parent and so deletes it, which is why a plain pointer is enough.
struct Harness {
    explicit Harness(const QString& helpText)
    {
        window.resize(200, 120);
        control = new PanelActionControl(
            QStringLiteral("test.control"), QStringLiteral("发送"), helpText, [this] { ++actions; },
            [this](bool hovered) { hovers.append(hovered); },
            [](QPainter&, const QRectF&, bool, bool) {}, &window);
        control->setGeometry(60, 60, 26, 26);
        window.show();
    }

    void enter()
    {
        // The control sits at (60, 60), so the local point (5, 5) is (65, 65) in the window.
        QEnterEvent event(QPointF(5, 5), QPointF(65, 65), QPointF(65, 65));
        QCoreApplication::sendEvent(control, &event);
    }
    void leave()
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(control, &event);
    }

    QWidget window;
    PanelActionControl* control;
    int actions = 0;
    // Hover reports in the order they came, so a repeated or a missing report shows up as a
    // different list.
    QList<bool> hovers;
};

} // namespace

TEST(PanelActionControl, HoverCaptionAndItsLogOnlyWithAHelpText)
{
    struct Case {
        const char* name;
        QString helpText;
        bool caption;
    };
    const Case cases[] = {
        {"with help text", QStringLiteral("部分截屏（{0}）"), true},
        {"without", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedDebugLog log;
        Harness harness(c.helpText);
        harness.enter();
        EXPECT_TRUE(harness.control->isHovered());
        EXPECT_EQ(harness.hovers, (QList<bool> {true}));
        QLabel* caption = harness.control->hoverCaption();
        // Without a help text the caption may be null or hidden; both count as no caption.
        EXPECT_EQ(caption != nullptr && caption->isVisible(), c.caption);
        EXPECT_EQ(harness.control->toolTip(), c.helpText.isEmpty() ? QString() : L10n::text(c.helpText));
        if (caption) {
            EXPECT_EQ(caption->text(), L10n::text(c.helpText));
            // Above the control, in its window, not taking clicks.
            EXPECT_EQ(caption->parentWidget(), &harness.window);
            // With the control at y = 60 the caption's top is expected at 29.
            EXPECT_EQ(caption->y(), harness.control->y() - 31);
            EXPECT_TRUE(caption->testAttribute(Qt::WA_TransparentForMouseEvents));
        }
        harness.leave();
        EXPECT_EQ(harness.hovers, (QList<bool> {true, false}));
        EXPECT_FALSE(caption && caption->isVisible());
        // The prefix stops before the value of `visible`, so it matches the line of the enter and
        // the line of the leave: two with a caption, none without.
        EXPECT_EQ(log.linesWith(QStringLiteral("panelAction hover label=test.control visible=")).size(), c.caption ? 2 : 0);
    }
}

TEST(PanelActionControl, DisabledControlIsInertAndDropsItsHover)
{
    SharedDebugLog log;
    Harness harness(QStringLiteral("部分截屏（{0}）"));
    harness.enter();
    ASSERT_TRUE(harness.control->hoverCaption()->isVisible());
    harness.control->setEnabled(false);
    // No leave event was sent, so the control has to report the lost hover itself when it is
    // disabled.
    EXPECT_EQ(harness.hovers, (QList<bool> {true, false}));
    EXPECT_FALSE(harness.control->hoverCaption()->isVisible());
    EXPECT_EQ(harness.control->cursor().shape(), Qt::ArrowCursor);
    // Neither hover nor click reaches a disabled control.
    harness.enter();
    QTest::mouseClick(harness.control, Qt::LeftButton);
    EXPECT_EQ(harness.actions, 0);
    EXPECT_EQ(harness.hovers, (QList<bool> {true, false}));
    harness.control->setEnabled(true);
    EXPECT_EQ(harness.control->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(harness.control, Qt::LeftButton);
    EXPECT_EQ(harness.actions, 1);
    // Two clicks were sent, but the one on the disabled control must leave no line.
    EXPECT_EQ(log.linesWith(QStringLiteral("panelAction appKit label=test.control")).size(), 1);
}

TEST(BrandLogo, MissingImagesAreLoggedOnceAndDrawnAsASparkle)
{
    QTemporaryDir empty;
    SimulatedApplicationBundle bundle({}, {}, empty.path());
    CapturedLog log;
    BrandLogo::Images images(bundle, log.logger());
    // The second round asks for the same names again; the store has to remember a miss, or each
    // name would be logged twice.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(images.image(QString::fromLatin1(BrandLogo::colourImageName)).isNull());
        EXPECT_TRUE(images.image(QString::fromLatin1(BrandLogo::monochromeImageName)).isNull());
    }
    EXPECT_EQ(log.linesWith(QStringLiteral("brandLogo resourceMissing name=VocariLogoColor bundle=") + empty.path()).size(), 1);
    EXPECT_EQ(log.linesWith(QStringLiteral("brandLogo resourceMissing name=VocariLogoMonochrome")).size(), 1);

    BrandLogo logo(true, &images);
    logo.resize(24, 24);
    EXPECT_FALSE(logo.showsImage());
    // Grabbing renders the logo without showing it, so the fallback drawing can be checked by its
    // pixels.
    const QImage drawn = logo.grab().toImage();
    EXPECT_NE(drawn.pixelColor(10, 14).alpha(), 0); // the large star's centre
    EXPECT_EQ(logo.accessibleName(), QStringLiteral("Vocari"));
}

TEST(BrandLogo, ShippedImagesExistInColourAndMonochrome)
{
    SimulatedApplicationBundle bundle({}, {}, QStringLiteral(ORVANE_RESOURCES_DIR));
    CapturedLog log;
    BrandLogo::Images images(bundle, log.logger());
    // Both variants go through the same store, so the log check after the loop covers the two
    // lookups together.
    for (bool monochrome : {false, true}) {
        SCOPED_TRACE(monochrome);
        BrandLogo logo(monochrome, &images);
        EXPECT_TRUE(logo.showsImage());
    }
    EXPECT_TRUE(log.linesWith(QStringLiteral("resourceMissing")).isEmpty());
}
