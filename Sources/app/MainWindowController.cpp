/*
 * Builds the main window on first need, registers it with AppActivationCoordinator and reuses it
 * from then on. A close event comes back to windowShouldClose(), which only hides the window, so
 * its widgets keep their state. m_window is the window shown and hidden, while m_owned is the one
 * this controller deletes.
 */
#include "app/MainWindowController.h"

#include "app/AppActivationCoordinator.h"
#include "onboarding/OnboardingSeam.h"
#include "diagnostics/AppLogger.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>

namespace {

class MainWindow final : public QMainWindow {
public:
    explicit MainWindow(MainWindowController& controller)
        : m_controller(controller)
    {
    }

protected:
    // By the time the event is ignored the controller has already hidden the window; accepting it
    // would let Qt close it.
    void closeEvent(QCloseEvent* event) override
    {
        if (m_controller.windowShouldClose())
            event->accept();
        else
            event->ignore();
    }

private:
    // A plain reference: the controller must outlive the window, which its destructor deletes.
    MainWindowController& m_controller;
};

} // namespace

MainWindowController::MainWindowController(std::function<QWidget*()> makeRoot,
                                           std::function<void(QMainWindow&)> configure, OnboardingSeam& onboarding,
                                           AppLogger& logger, QObject* parent)
    : QObject(parent)
    , m_makeRoot(std::move(makeRoot))
    , m_configure(std::move(configure))
    , m_onboarding(onboarding)
    , m_logger(logger)
{
}

MainWindowController::~MainWindowController()
{
    delete m_owned.data();
}

void MainWindowController::ensureWindow(const QString& reason)
{
    if (m_window)
        return;
    auto* window = new MainWindow(*this);
    QWidget* root = m_makeRoot();
    root->setMinimumSize(minimumSize);
    window->setCentralWidget(root);
    window->setObjectName(windowIdentifier);
    window->setWindowTitle(QStringLiteral("Vocari"));
    window->setMinimumSize(minimumSize);
    if (m_configure)
        m_configure(*window);
    window->resize(defaultSize);
    // Must follow the resize, as the window's own rectangle is used. On a free area of 1920 by
    // 1040 at the origin, (959, 519) minus (509, 339) puts the top left corner at (450, 180).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    // The coordinator may answer with another window than the one passed in. That one is used from
    // here on, and m_owned stays null so the destructor does not delete it.
    m_window = qobject_cast<QMainWindow*>(AppActivationCoordinator::mainWindowDidConfigure(window, m_logger));
    if (m_window != window)
        return;
    m_owned = window;
    if (QLayout* layout = window->layout())
        layout->activate();
    m_logger.log([&] { return QStringLiteral("mainWindow created authority=appKit reason=") + reason; });
}

void MainWindowController::showForUserRequest(const QString& reason)
{
    ensureWindow(reason);
    AppActivationCoordinator::showMainWindowForUserRequest(reason, m_logger);
}

bool MainWindowController::windowShouldClose()
{
    if (m_onboarding.isPresented())
        m_onboarding.dismiss(QStringLiteral("userClose"));
    if (m_window)
        m_window->hide();
    m_logger.log([] { return QStringLiteral("mainWindow hidden reason=userClose"); });
    return false;
}
