#include "SignInStart.h"

#include "account/AccountLoginButton.h"
#include "account/AccountSession.h"
#include "app/ContentView.h"
#include "onboarding/OnboardingSeam.h"
#include "app/OrvaneApp.h"
#include "platform/simulated/SimulatedUrlOpener.h"
#include "support/TempDataRoot.h"
#include "support/TestBrowser.h"
#include "support/WaitUntil.h"
#include "tools/service-standin/ServiceStandIn.h"

#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

bool showsContent(const OrvaneApp& app)
{
    return app.contentView() && app.contentView()->face() == ContentView::Face::working;
}

} // namespace

TEST(OrvaneApp, SignsInBehindTheGateAndStaysSignedInAfterARestart)
{
    TempDataRoot root;
    ServiceStandIn::Options options;
    options.stateFile = root.filePath(QStringLiteral("standin-state.json"));
    TestBrowser browser;

    {
        ServiceStandIn service(options);
        ASSERT_TRUE(service.listen());
        ServiceOriginOverride origin(service.origin());
        OrvaneApp app(root.services());
        ASSERT_TRUE(startWithBrowser(app, browser));
        EXPECT_FALSE(showsContent(app));

        auto* signIn = app.mainWindow()->findChild<AccountLoginButton*>(QStringLiteral("signInButton"));
        ASSERT_TRUE(signIn);
        QTest::mouseClick(signIn, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return app.account().isSignedIn() && !app.account().busy(); }, 10s))
            << app.account().feedback().toStdString();
        EXPECT_EQ(browser.approvals(), 1);
        // A new user meets the guide first; closing it brings the working layout, and a
        // replay takes the window again until it is closed.
        EXPECT_TRUE(waitUntil([&] { return app.contentView() && app.contentView()->face() == ContentView::Face::guide; }, 10s));
        app.onboarding().dismiss();
        EXPECT_TRUE(showsContent(app));
        ASSERT_TRUE(app.onboarding().restart());
        EXPECT_EQ(app.contentView()->face(), ContentView::Face::guide);
        app.onboarding().dismiss();
        EXPECT_TRUE(showsContent(app));
    }

    // Program and service both start again on the same data: the sealed token is restored
    // without another visit to the browser, and the closed guide stays closed.
    ServiceStandIn service(options);
    ASSERT_TRUE(service.listen());
    ServiceOriginOverride origin(service.origin());
    OrvaneApp app(root.services());
    app.start();
    ASSERT_TRUE(waitUntil([&] { return !app.account().restoring(); }, 10s));
    EXPECT_TRUE(app.account().isSignedIn()) << app.account().feedback().toStdString();
    EXPECT_TRUE(showsContent(app));
    // The opener is the one of the first run: it still holds that run's single page.
    EXPECT_EQ(std::dynamic_pointer_cast<SimulatedUrlOpener>(app.services().urlOpener)->openedUrls().size(), 1);
}

TEST(OrvaneApp, AHarnessRunShowsOnlyTheClearFace)
{
    TempDataRoot root;
    OrvaneApp::Options options;
    options.harness.voiceInputRegressionEnabled = [] { return true; };
    options.exit = [](int) {};
    OrvaneApp app(root.services(), std::move(options));
    app.start();
    EXPECT_EQ(app.contentView()->face(), ContentView::Face::clear);
}
