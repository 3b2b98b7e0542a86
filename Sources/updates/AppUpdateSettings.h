#pragma once

#include <QWidget>

class AppUpdater;
class FeedbackButton;
class QCheckBox;
class QLabel;

// The "应用更新" section: the running version, automatic installation, the updater's
// status and the button that checks or installs. Drawn from the updater's state.
class AppUpdateSettings final : public QWidget {
    Q_OBJECT
public:
    AppUpdateSettings(AppUpdater& updater, const QString& appVersion, QWidget* parent = nullptr);

    QCheckBox* automaticSwitch() const { return m_automatic; }
    QLabel* statusLine() const { return m_status; }
    FeedbackButton* updateButton() const { return m_button; }

private:
    void render();

    AppUpdater& m_updater;
    QCheckBox* m_automatic;
    QLabel* m_status;
    FeedbackButton* m_button;
};
