#pragma once

#include <QWidget>

class PermissionGuidanceController;
class PermissionGuidanceView;

// The floating guidance window: titled and closable, above other windows, never taking
// the focus from the settings window beside it. Kept and reused by every show.
class PermissionGuidancePanel final : public QWidget {
    Q_OBJECT
public:
    explicit PermissionGuidancePanel(PermissionGuidanceController* controller);

    PermissionGuidanceView* view() const { return m_view; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    PermissionGuidanceController* m_controller;
    PermissionGuidanceView* m_view;
};
