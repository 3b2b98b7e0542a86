/*
 * Hosts the guidance view edge to edge in a top-level tool window and passes the window's close
 * request on to the controller.
 */
#include "onboarding/permissions/PermissionGuidancePanel.h"

#include "onboarding/permissions/PermissionGuidanceController.h"
#include "onboarding/permissions/PermissionGuidanceView.h"

#include <QCloseEvent>
#include <QVBoxLayout>

PermissionGuidancePanel::PermissionGuidancePanel(PermissionGuidanceController* controller)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowTitleHint
                           | Qt::WindowCloseButtonHint)
    , m_controller(controller)
    , m_view(new PermissionGuidanceView(controller, this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("permissionGuidancePanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

void PermissionGuidancePanel::closeEvent(QCloseEvent* event)
{
    // Hidden, not destroyed: the controller shows the same panel again.
    event->ignore();
    // An ignored close event leaves the window as it is, so hiding it and ending the guidance are
    // both up to this call.
    m_controller->close();
}
