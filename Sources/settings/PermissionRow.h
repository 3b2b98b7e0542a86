#pragma once

#include "platform/SystemPermission.h"

#include <QWidget>

class AssistantStore;
class FeedbackButton;
class QLabel;

// One permission on the settings page: its name, why it is off, and the button that asks
// for it, or a green check once granted. Drawn from the store's flags.
class PermissionRow final : public QWidget {
    Q_OBJECT
public:
    PermissionRow(AssistantStore& store, QString title, SystemPermission permission, QString symbol,
                  QWidget* parent = nullptr);

    // Chinese source texts.
    QString statusText() const;
    // The desktop's own answer for the permission, where it gives one.
    QString desktopAnswer() const;
    QString buttonTitle() const;
    bool isEnabled() const;

    FeedbackButton* button() const { return m_button; }
    QLabel* reasonLine() const { return m_reason; }
    QLabel* check() const { return m_check; }

private:
    void render();

    AssistantStore& m_store;
    QString m_title;
    SystemPermission m_permission;
    FeedbackButton* m_button;
    QLabel* m_reason;
    QLabel* m_check;
};
