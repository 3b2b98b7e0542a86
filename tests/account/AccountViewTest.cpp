/*
 * Drives the welcome card, the account view and the sign-in button with simulated clicks and key
 * presses, and checks the texts, visibility and enabled state that follow. The fixture supplies a
 * local service, a token store, and a URL opener whose callback plays the part of the browser;
 * each test builds a session on these and then one or more views on that session. A click reaches
 * the session, which talks to the service over HTTP, and the views are checked once the session's
 * state has settled. Interface language, clipboard and motion preference are shared by the whole
 * process, so tests set them explicitly.
 */
#include "support/TestBrowser.h"
#include "account/AccountLoginButton.h"
#include "account/AccountSession.h"
#include "account/AccountView.h"
#include "account/AccountWelcomeView.h"
#include "configuration/FeedbackButton.h"
#include "account/LocalAccountStore.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedMotionPreference.h"
#include "platform/simulated/SimulatedUrlOpener.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"
#include "tools/service-standin/ServiceStandIn.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QUrlQuery>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Finds a descendant by both type and object name, so a widget of another class under the same
// name counts as missing. The failure is recorded without stopping the test, and the caller then
// receives null.
template <typename T = QWidget>
T* child(QWidget& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

class AccountViewTest : public ::testing::Test {
protected:
    // Runs once, before any SetUp, so the shared language preferences already sit on simulated
    // defaults when a language is first selected.
    static void SetUpTestSuite()
    {
        InterfaceLanguagePreferences::useDefaultsForShared(std::make_shared<SimulatedUserDefaults>());
    }

    void SetUp() override
    {
        // The language outlives a test, and one test switches it to English; selecting it here
        // lets every test expect Chinese texts whatever ran before.
        InterfaceLanguagePreferences::shared().select(InterfaceLanguage::SimplifiedChinese);
        // A fatal failure in SetUp keeps the test body from running, so no test starts without a
        // listening service.
        ASSERT_TRUE(service.listen());
        // Opening a URL visits it at once, which lets a sign-in complete without a person. Tests
        // that need the sign-in to stay pending replace this callback.
        opener.setOnOpen([this](const QUrl& url) { browser.visit(url); });
    }

    std::unique_ptr<AccountSession> makeSession(const QUrl& origin)
    {
        return std::make_unique<AccountSession>(store, origin, clock, opener);
    }

    // Visibility is judged relative to the view, so it does not matter whether the view's own
    // window is on screen. A name that is not found counts as not shown, which means EXPECT_FALSE
    // also passes for a widget that does not exist.
    static bool shows(QWidget& view, const char* name)
    {
        QWidget* widget = view.findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(&view);
    }

    TempDataRoot root;
    ServiceStandIn service {ServiceStandIn::Options {}};
    SimulatedClock clock;
    SimulatedUrlOpener opener;
    TestBrowser browser;
    // Must stay declared after root: members are initialised in declaration order, and this
    // initialiser asks root for its path.
    std::shared_ptr<LocalAccountStore> store =
        std::make_shared<LocalAccountStore>(root.filePath(QStringLiteral("Account")));
};

TEST_F(AccountViewTest, WelcomeCardFollowsItsFourStates)
{
    AccountWelcomeView card;
    card.resize(600, 700);
    card.show();
    card.activateWindow();
    // Qt handles keyboard focus and shortcuts per active window, so the Return presses below wait
    // until the card is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&card));
    QSignalSpy login(&card, &AccountWelcomeView::loginRequested);
    QSignalSpy cancel(&card, &AccountWelcomeView::cancelRequested);
    auto* button = child<AccountLoginButton>(card, "signInButton");

    struct Case {
        bool restoring, busy;
        const char* title;
    };
    // All four combinations. Restoring alone decides the title: with both flags set the loading
    // text wins, while busy on its own keeps the sign-in text.
    const Case cases[] = {
        {false, false, "使用 Google 登录"},
        {true, false, "正在加载账户…"},
        {false, true, "使用 Google 登录"},
        {true, true, "正在加载账户…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("restoring=%1 busy=%2").arg(c.restoring).arg(c.busy).toStdString());
        card.setState(c.restoring, c.busy, QString());
        const bool enabled = !c.restoring && !c.busy;
        EXPECT_EQ(button->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(button->isEnabled(), enabled);
        EXPECT_EQ(button->showsSpinner(), !enabled);
        // Cancel depends on busy only, so it is offered even while restoring.
        EXPECT_EQ(shows(card, "cancelButton"), c.busy);
        EXPECT_FALSE(shows(card, "feedbackLabel"));

        // Clearing the spy makes the count belong to this row alone. In the idle row the click and
        // the Return key each give one request, hence 2; in the other three rows the disabled
        // button must let neither through, hence 0.
        login.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClick(&card, Qt::Key_Return);
        EXPECT_EQ(login.size(), enabled ? 2 : 0);
    }

    EXPECT_EQ(child<QLabel>(card, "titleLabel")->text(), QStringLiteral("欢迎使用 Vocari"));
    EXPECT_EQ(child<QLabel>(card, "taglineLabel")->text(), QStringLiteral("说话，不必打字。"));
    EXPECT_EQ(child<QLabel>(card, "noteLabel")->text(), QStringLiteral("在浏览器中安全登录"));
    EXPECT_NE(child<QLabel>(card, "logo")->pixmap().isNull(), true);

    // Cancelling while busy.
    card.setState(false, true, QString());
    QTest::mouseClick(child<FeedbackButton>(card, "cancelButton"), Qt::LeftButton);
    EXPECT_EQ(cancel.size(), 1);

    // The feedback line appears only with a text, shown as given when the catalogue
    // does not know it, and selectable.
    card.setState(false, false, QStringLiteral("服务端说：出错了 42"));
    EXPECT_TRUE(shows(card, "feedbackLabel"));
    auto* feedback = child<QLabel>(card, "feedbackLabel");
    EXPECT_EQ(feedback->text(), QStringLiteral("服务端说：出错了 42"));
    EXPECT_TRUE(feedback->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(AccountViewTest, TextsFollowTheInterfaceLanguage)
{
    AccountWelcomeView card;
    card.show();
    // This message is in the catalogue and is set while the interface is Chinese, so the switch
    // below has to translate a text already on display.
    card.setState(false, false, QStringLiteral("登录已超时，请重试。"));
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::English);
    EXPECT_EQ(child<AccountLoginButton>(card, "signInButton")->text(), QStringLiteral("Sign in with Google"));
    EXPECT_EQ(child<QLabel>(card, "titleLabel")->text(), QStringLiteral("Welcome to Vocari"));
    EXPECT_EQ(child<QLabel>(card, "feedbackLabel")->text(), QStringLiteral("Sign-in timed out. Please try again."));

    // The account page too; the e-mail stays as it is.
    store->save(QStringLiteral("t"));
    LoopbackHttpServer server;
    server.setDefaultReply(LoopbackHttpReply::json(
        200, {{QStringLiteral("id"), QStringLiteral("u")}, {QStringLiteral("email"), QStringLiteral("账户@例子.中国")}}));
    auto session = makeSession(QUrl(server.baseUrl()));
    AccountView page(*session);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return session->isSignedIn(); }));
    EXPECT_EQ(child<QLabel>(page, "accountTitleLabel")->text(), QStringLiteral("Account"));
    EXPECT_EQ(child<FeedbackButton>(page, "signOutButton")->text(), QStringLiteral("Sign Out"));
    EXPECT_EQ(child<QLabel>(page, "emailLabel")->text(), QStringLiteral("账户@例子.中国"));

    // The page was built in English, so only this switch back shows that a live page changes its
    // texts too.
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::SimplifiedChinese);
    EXPECT_EQ(child<AccountLoginButton>(card, "signInButton")->text(), QStringLiteral("使用 Google 登录"));
    EXPECT_EQ(child<QLabel>(page, "accountTitleLabel")->text(), QStringLiteral("账户"));
}

TEST_F(AccountViewTest, GateSignsInThroughTheBrowserAndPageShowsTheAccount)
{
    auto session = makeSession(service.origin());
    QSignalSpy forward(session.get(), &AccountSession::mainWindowRequested);
    // The second argument makes the view a gate, which stays on the welcome card after sign-in;
    // without it the view changes to the account details.
    AccountView gate(*session, true);
    gate.resize(800, 700);
    gate.show();
    // The sign-in button is disabled while the session is restoring, so an earlier click would be
    // lost.
    ASSERT_TRUE(waitUntil([&] { return !session->restoring(); }));

    QTest::mouseClick(child<AccountLoginButton>(gate, "signInButton"), Qt::LeftButton);
    // Checked without waiting: the click itself must make the session busy and bring up the cancel
    // button.
    EXPECT_TRUE(shows(gate, "cancelButton"));
    ASSERT_TRUE(waitUntil([&] { return session->isSignedIn() && !session->busy(); }, 10s));
    EXPECT_EQ(forward.size(), 1);
    // The gate keeps the welcome card even with a profile; the root view replaces it.
    EXPECT_TRUE(shows(gate, "welcome"));

    AccountView page(*session);
    page.resize(800, 600);
    page.show();
    EXPECT_TRUE(shows(page, "details"));
    EXPECT_FALSE(shows(page, "welcome"));
    EXPECT_EQ(child<QLabel>(page, "accountTitleLabel")->text(), QStringLiteral("账户"));
    EXPECT_EQ(child<QLabel>(page, "emailLabel")->text(), QStringLiteral("newcomer@orvane.test"));
    EXPECT_FALSE(shows(page, "accountFeedbackLabel"));
    auto* signOut = child<FeedbackButton>(page, "signOutButton");
    EXPECT_EQ(signOut->text(), QStringLiteral("退出登录"));
    // Fatal, because a click on a disabled button does nothing and the wait below would only time
    // out.
    ASSERT_TRUE(signOut->isEnabled());

    QTest::mouseClick(signOut, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !session->busy() && !session->isSignedIn(); }));
    EXPECT_TRUE(shows(page, "welcome"));
    // Signing out must also remove the saved token, or a later session on the same store would
    // find it.
    EXPECT_EQ(store->read(), std::nullopt);
}

TEST_F(AccountViewTest, WithoutABrowserTheWindowShowsThePageToOpenAndItsCode)
{
    // The opener starts (as xdg-open does) but no browser shows the page.
    opener.setOnOpen([](const QUrl&) {});
    auto session = makeSession(service.origin());
    AccountView gate(*session, true);
    gate.resize(800, 700);
    gate.show();
    ASSERT_TRUE(waitUntil([&] { return !session->restoring(); }));
    EXPECT_FALSE(shows(gate, "loginPageBox"));

    // A cancelled sign-in takes its page away; signing in again on the same gate works
    // (cancel and sign in again used to crash now and then: repeated).
    constexpr int cancelledRounds = 5;
    for (int round = 0; round < cancelledRounds; ++round) {
        SCOPED_TRACE(round);
        QTest::mouseClick(child<AccountLoginButton>(gate, "signInButton"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return shows(gate, "loginPageBox"); }, 10s));
        QTest::mouseClick(child<FeedbackButton>(gate, "cancelButton"), Qt::LeftButton);
        // The next round clicks the sign-in button, which is disabled until the cancelled login
        // has ended.
        ASSERT_TRUE(waitUntil([&] { return !session->busy(); }, 10s));
        EXPECT_TRUE(session->loginPage().isEmpty());
        EXPECT_FALSE(shows(gate, "loginPageBox"));
    }

    QTest::mouseClick(child<AccountLoginButton>(gate, "signInButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shows(gate, "loginPageBox"); }, 10s));
    // Every attempt opens a page of its own: five cancelled rounds and this one make six, and the
    // last URL belongs to the pending login.
    ASSERT_EQ(opener.openedUrls().size(), cancelledRounds + 1);
    const QUrl page = opener.openedUrls().last();
    auto* address = child<QLineEdit>(gate, "loginPageAddress");
    EXPECT_EQ(address->text(), page.toString());
    EXPECT_TRUE(address->isReadOnly());
    // The expected code is read from the opened URL, so the window and the browser page must agree
    // on it.
    const QString code = QUrlQuery(page).queryItemValue(QStringLiteral("code"));
    ASSERT_FALSE(code.isEmpty());
    EXPECT_EQ(child<QLabel>(gate, "loginPageCode")->text(), QStringLiteral("验证码：") + code);

    auto* copy = child<FeedbackButton>(gate, "copyLoginPageButton");
    EXPECT_EQ(copy->text(), QStringLiteral("复制地址"));
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), page.toString());
    EXPECT_EQ(copy->text(), QStringLiteral("已复制"));

    // The user opens the copied address in a browser of their own: the sign-in completes
    // and the box goes.
    browser.visit(QUrl(QGuiApplication::clipboard()->text()));
    ASSERT_TRUE(waitUntil([&] { return session->isSignedIn() && !session->busy(); }, 10s));
    EXPECT_TRUE(session->loginPage().isEmpty());
    EXPECT_FALSE(shows(gate, "loginPageBox"));
}

TEST_F(AccountViewTest, RefreshButtonConfirmsOrShowsTheFailure)
{
    LoopbackHttpServer server;
    server.setDefaultReply(
        LoopbackHttpReply::json(200, {{QStringLiteral("id"), QStringLiteral("u")}, {QStringLiteral("email"), QStringLiteral("a@b.c")}}));
    store->save(QStringLiteral("t"));
    auto session = makeSession(QUrl(server.baseUrl()));
    int cloudRefreshes = 0;
    // The first callback only counts its calls, showing that a refresh reaches the cloud
    // configuration as well as the account; the second is left empty.
    session->setCloudConfiguration({[&cloudRefreshes]() -> QCoro::Task<> {
                                        ++cloudRefreshes;
                                        co_return;
                                    },
                                    {}});
    AccountView page(*session);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return session->isSignedIn(); }));
    auto* refresh = child<FeedbackButton>(page, "refreshButton");
    EXPECT_EQ(refresh->text(), QStringLiteral("刷新状态"));

    QTest::mouseClick(refresh, Qt::LeftButton);
    // No events are processed between the click and these checks, so the button must change its
    // text and become disabled within the click itself.
    EXPECT_EQ(refresh->text(), QStringLiteral("正在刷新…"));
    EXPECT_FALSE(refresh->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !page.refreshing(); }));
    EXPECT_EQ(refresh->text(), QStringLiteral("状态已刷新"));
    EXPECT_TRUE(page.refreshed());
    EXPECT_EQ(cloudRefreshes, 1);

    // A second press hides the confirmation at once.
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_FALSE(page.refreshed());
    EXPECT_EQ(refresh->text(), QStringLiteral("正在刷新…"));
    ASSERT_TRUE(waitUntil([&] { return !page.refreshing(); }));

    // A failing refresh ends without the check mark, with its text under the card.
    server.setDefaultReply(LoopbackHttpReply::json(500, {{QStringLiteral("error"), QStringLiteral("维护中")}}));
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page.refreshing(); }));
    EXPECT_EQ(refresh->text(), QStringLiteral("刷新状态"));
    EXPECT_FALSE(page.refreshed());
    EXPECT_TRUE(shows(page, "accountFeedbackLabel"));
    // The feedback joins a fixed prefix to the error field of the reply: 维护中 from the server
    // becomes 服务返回：维护中.
    EXPECT_EQ(child<QLabel>(page, "accountFeedbackLabel")->text(), QStringLiteral("服务返回：维护中"));
    EXPECT_TRUE(child<QLabel>(page, "accountFeedbackLabel")->textInteractionFlags() & Qt::TextSelectableByMouse);
    // A server error during a refresh must not sign the user out.
    EXPECT_TRUE(session->isSignedIn());
}

TEST_F(AccountViewTest, ButtonsWaitWhileTheSessionIsBusy)
{
    auto session = makeSession(service.origin());
    AccountView page(*session);
    page.show();
    session->login();
    ASSERT_TRUE(waitUntil([&] { return session->isSignedIn() && !session->busy(); }, 10s));
    // With no callback nobody visits the login page, so the second login stays pending and the
    // busy state can be observed. The account from the first login is still signed in, which keeps
    // the page's buttons present.
    opener.setOnOpen({});
    session->login();
    ASSERT_TRUE(session->busy());
    EXPECT_FALSE(child<FeedbackButton>(page, "signOutButton")->isEnabled());
    EXPECT_FALSE(child<FeedbackButton>(page, "refreshButton")->isEnabled());
    session->cancelLogin();
    ASSERT_TRUE(waitUntil([&] { return !session->busy(); }));
    // Cancelling the second login leaves the first account in place, so both buttons become usable
    // again.
    EXPECT_TRUE(child<FeedbackButton>(page, "signOutButton")->isEnabled());
    EXPECT_TRUE(child<FeedbackButton>(page, "refreshButton")->isEnabled());
}

} // namespace

// Pressed, the sign-in capsule shrinks a little; with reduced motion it keeps its full size,
// its edge still drawn where the released one is.
TEST(AccountLoginButton, ThePressKeepsTheFullSizeUnderReducedMotion)
{
    auto motion = std::make_shared<SimulatedMotionPreference>();
    // Set through the base class for all its buttons at once, not for this one alone, which is why
    // the test resets it at the end.
    FeedbackButton::setMotionPreference(motion);
    AccountLoginButton button;
    button.setText(QStringLiteral("使用 Google 登录"));
    button.resize(240, 44);
    // Samples one pixel, 2 logical pixels in from the left at mid height, and asks whether it is
    // opaque and clearly bluish. The x position is scaled by the device pixel ratio, so at ratio 2
    // it is column 4; the image height is already in device pixels. If the 240 wide capsule
    // shrinks about its centre, a scale below roughly 0.983 moves its edge past this point.
    const auto capsuleAtTheEdge = [&] {
        const QImage image = button.grab().toImage();
        const QColor edge = image.pixelColor(int(2 * image.devicePixelRatio()), image.height() / 2);
        return edge.alpha() > 128 && edge.blue() - edge.red() > 40;
    };
    ASSERT_TRUE(capsuleAtTheEdge()) << "released";
    button.setDown(true);
    EXPECT_FALSE(capsuleAtTheEdge()) << "pressed, it shrinks";
    // The button is still down, so the change of preference must take effect on a press already in
    // progress.
    motion->setReduceMotion(true);
    EXPECT_TRUE(capsuleAtTheEdge()) << "pressed under reduced motion, the full size";
    EXPECT_DOUBLE_EQ(button.pressedScale(), 1.0);
    FeedbackButton::setMotionPreference(nullptr);
}
