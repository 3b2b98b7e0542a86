#include "SignInStart.h"

#include "account/AccountLoginButton.h"
#include "account/AccountSession.h"
#include "app/ContentView.h"
#include "app/MainWindowController.h"
#include "app/OrvaneApp.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "onboarding/OnboardingCoordinator.h"
#include "platform/simulated/SimulatedUrlOpener.h"
#include "store/AssistantStore.h"
#include "support/LayoutAudit.h"
#include "support/TempDataRoot.h"
#include "support/TestBrowser.h"
#include "support/WaitUntil.h"
#include "tools/service-standin/ServiceStandIn.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The window at the size it opens at and at the smallest it allows.
struct WindowSize {
    const char* name;
    QSize size;
};
const WindowSize windowSizes[] = {
    {"default size", MainWindowController::defaultSize},
    {"minimum size", MainWindowController::minimumSize},
};

// What the window shows wrong once its layouts have settled, one line per fault. Each
// round of events lays out what the one before changed (a page rebuilt for a language, a
// row that stacks), as a running program's event loop does between two frames.
std::string faults(QMainWindow& window)
{
    QList<QRect> before;
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::processEvents();
        window.grab();
        QList<QRect> now;
        for (const QWidget* widget : window.findChildren<QWidget*>())
            now.append(widget->isVisible() ? widget->geometry() : QRect());
        if (now == before)
            break;
        before = std::move(now);
    }
    return layoutFaults(window).join(QLatin1Char('\n')).toStdString();
}

// Texts the window shows that are the catalogue's words of another language, not of
// `language`: a label or button the language switch left behind, one line per text.
std::string leftoverTexts(QMainWindow& window, InterfaceLanguage language)
{
    const L10n::Catalog& catalog = L10n::catalog();
    const qsizetype column = L10n::languages().indexOf(language);
    QSet<QString> current;
    QSet<QString> other;
    for (const QStringList& texts : catalog) {
        for (qsizetype index = 0; index < texts.size(); ++index)
            (index == column ? current : other).insert(texts.at(index));
    }
    QStringList shown;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisible())
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            shown += label->text().split(QLatin1Char('\n'));
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            shown += button->text().split(QLatin1Char('\n'));
    }
    QStringList left;
    for (const QString& text : std::as_const(shown)) {
        if (other.contains(text) && !current.contains(text))
            left.append(text);
    }
    left.removeDuplicates();
    return left.join(QLatin1Char('\n')).toStdString();
}

// Each face of the window for each size and language, `show` bringing one page up.
void walk(QMainWindow& window, const QList<std::pair<QString, std::function<void()>>>& pages)
{
    InterfaceLanguagePreferences& languages = InterfaceLanguagePreferences::shared();
    for (const WindowSize& size : windowSizes) {
        SCOPED_TRACE(size.name);
        window.resize(size.size);
        ASSERT_EQ(window.size(), size.size);
        for (const InterfaceLanguage language : L10n::languages()) {
            SCOPED_TRACE(toString(language).toStdString());
            languages.select(language);
            for (const auto& [name, show] : pages) {
                SCOPED_TRACE(name.toStdString());
                show();
                EXPECT_EQ(faults(window), "");
                EXPECT_EQ(leftoverTexts(window, language), "");
            }
        }
    }
}

} // namespace

// The real window, signed out, in the guide and on every sidebar page, at the size it
// opens at and at its minimum, in every interface language switched to while it runs:
// nothing scrolls sideways, no text is cut without an ellipsis and its whole text, and no
// text (the update status included) stays in the language before.
TEST(MainWindowLayout, EveryPageFitsTheDefaultAndTheMinimumSizeInEveryLanguage)
{
    InterfaceLanguagePreferences& languages = InterfaceLanguagePreferences::shared();
    const InterfaceLanguage before = languages.selection();
    TempDataRoot root;
    ServiceStandIn service {ServiceStandIn::Options {}};
    ASSERT_TRUE(service.listen());
    ServiceOriginOverride origin(service.origin());
    TestBrowser browser;
    OrvaneApp app(root.services());
    ASSERT_TRUE(startWithBrowser(app, browser));
    QMainWindow& window = *app.mainWindow();
    ASSERT_TRUE(window.isVisible());

    ASSERT_EQ(app.contentView()->face(), ContentView::Face::signInGate);
    walk(window, {{QStringLiteral("sign-in gate"), [] {}}});

    auto* signIn = window.findChild<AccountLoginButton*>(QStringLiteral("signInButton"));
    ASSERT_TRUE(signIn);
    QTest::mouseClick(signIn, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app.account().isSignedIn() && !app.account().busy(); }, 10s))
        << app.account().feedback().toStdString();
    ASSERT_TRUE(waitUntil([&] { return app.contentView()->face() == ContentView::Face::guide; }, 10s));
    auto* guide = dynamic_cast<OnboardingCoordinator*>(&app.onboarding());
    ASSERT_NE(guide, nullptr);
    QList<std::pair<QString, std::function<void()>>> guidePages;
    for (const OnboardingStep step : OnboardingSteps::all()) {
        guidePages.append({QStringLiteral("guide page %1").arg(OnboardingSteps::position(step)), [guide, step] {
                               ASSERT_TRUE(guide->restart());
                               while (guide->isPresented() && guide->step() != step)
                                   guide->advance(true);
                               ASSERT_TRUE(guide->isPresented());
                           }});
    }
    walk(window, guidePages);

    guide->dismiss();
    ASSERT_EQ(app.contentView()->face(), ContentView::Face::working);
    AssistantStore& store = app.store();
    // The capture page is a page of the diagnostic mode.
    if (!store.diagnosticLoggingEnabled())
        store.toggleDiagnosticLogging();
    QList<std::pair<QString, std::function<void()>>> sections;
    for (const AppSection section : store.visibleSections())
        sections.append({toString(section), [&store, section] { store.setSelectedSection(section); }});
    ASSERT_EQ(sections.size(), 4);
    walk(window, sections);
    languages.select(before);
}
