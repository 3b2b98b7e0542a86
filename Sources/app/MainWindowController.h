#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>

class AppLogger;
class OnboardingSeam;

// The one main window, built on demand and never closed: closing hides it (and ends a
// guide shown in it), showing brings the same window back with its state.
class MainWindowController final : public QObject {
    Q_OBJECT
public:
    static inline const QString windowIdentifier = QStringLiteral("zenu.mainWindow");
    static constexpr QSize minimumSize {880, 620};
    static constexpr QSize defaultSize {1020, 680};

    // `makeRoot` builds the window's root view; `configure` adds what the window carries
    // besides it (the menu bar).
    MainWindowController(std::function<QWidget*()> makeRoot, std::function<void(QMainWindow&)> configure,
                         OnboardingSeam& onboarding, AppLogger& logger, QObject* parent = nullptr);
    ~MainWindowController() override;

    QMainWindow* window() const { return m_window.data(); }
    // Creates and lays out the window once; never shows it.
    void ensureWindow(const QString& reason);
    void showForUserRequest(const QString& reason);
    // The close button or shortcut: hides; always refuses the close.
    bool windowShouldClose();

private:
    std::function<QWidget*()> m_makeRoot;
    std::function<void(QMainWindow&)> m_configure;
    OnboardingSeam& m_onboarding;
    AppLogger& m_logger;
    // The registered main window; another controller's when this one's came second.
    QPointer<QMainWindow> m_window;
    QPointer<QMainWindow> m_owned;
};
