/*
 * Paints the tile and turns a press followed by a short movement into a file drag. The press point
 * carries the state: a press sets it, the move that starts the drag clears it, and a release or
 * the end of the drag puts the resting look back. The drag runs inside the mouse move handler, so
 * what is used after it is copied beforehand or checked to be alive.
 */
#include "onboarding/permissions/PermissionAppDragTile.h"

#include "configuration/L10n.h"
#include "onboarding/SystemLog.h"
#include "configuration/PlainText.h"

#include <QDrag>
#include <QLineF>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>

PermissionAppDragTile::PermissionAppDragTile(QString path, QString name, QIcon icon, QWidget* parent)
    : QWidget(parent)
    , m_path(std::move(path))
    , m_name(std::move(name))
    , m_icon(std::move(icon))
    , m_runDrag([](QDrag& drag, Qt::DropActions actions) { return drag.exec(actions); })
    , m_log(&SystemLog::syslog())
{
    setObjectName(QStringLiteral("permissionAppDragTile"));
    setAttribute(Qt::WA_Hover);
    retranslate();
}

void PermissionAppDragTile::setCanDrag(bool canDrag)
{
    m_canDrag = canDrag;
    if (canDrag)
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
    update();
}

void PermissionAppDragTile::retranslate()
{
    setAccessibleName(L10n::format(QStringLiteral("{0}应用，拖到系统设置的权限列表"), m_name));
    setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("拖动应用图标到系统设置列表；拖入后仍需开启开关"))));
}

void PermissionAppDragTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Highlight);
    // A press outranks hovering, since the pointer is normally over the tile while it is pressed.
    fill.setAlphaF(m_pressed ? 0.18 : m_hovered ? 0.10 : 0.05);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    painter.fillPath(tile, fill);
    // Set after the fill, so a tile that may not drag dims its icon only and keeps the tint.
    painter.setOpacity(m_canDrag ? 1.0 : 0.4);
    m_icon.paint(&painter, rect().adjusted(5, 5, -5, -5));
}

void PermissionAppDragTile::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void PermissionAppDragTile::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void PermissionAppDragTile::mousePressEvent(QMouseEvent* event)
{
    if (!m_canDrag)
        return;
    m_mouseDownPoint = event->position();
    m_pressed = true;
    setCursor(Qt::ClosedHandCursor);
    update();
}

void PermissionAppDragTile::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_canDrag || !m_mouseDownPoint)
        return;
    // Straight-line distance: a move by (3, 2) is about 3.6 and does nothing yet, a move by (0, 4)
    // starts the drag.
    if (QLineF(*m_mouseDownPoint, event->position()).length() < 4)
        return;
    // One press starts at most one drag.
    m_mouseDownPoint.reset();
    QPointer<PermissionAppDragTile> self(this);
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(m_path)});
    drag->setMimeData(data);
    drag->setPixmap(m_icon.pixmap(size() - QSize(10, 10)));
    if (m_log)
        m_log->write(QStringLiteral("permissionGuidance dragStarted path=") + m_path);
    SystemLog* log = m_log;
    // The panel rebuilds its content every second, also while the drag runs: this tile,
    // and with it the drag and the runner, may be gone when it returns.
    QPointer<QDrag> dragAlive(drag);
    const DragRunner run = m_runDrag;
    // Copy only: the launcher stays where it is.
    const Qt::DropAction action = run(*drag, Qt::CopyAction);
    if (dragAlive)
        dragAlive->deleteLater();
    // The number is the Qt::DropAction: 1 for a copy, 0 when nothing took the drop.
    if (log)
        log->write(QStringLiteral("permissionGuidance dragEnded operation=%1").arg(int(action)));
    if (!self)
        return;
    // The release that ends a drag goes to the drag and not to this widget, so without this the
    // tile would stay drawn as pressed.
    reset();
    if (m_onDragEnded)
        m_onDragEnded(action != Qt::IgnoreAction);
}

void PermissionAppDragTile::mouseReleaseEvent(QMouseEvent*)
{
    reset();
}

void PermissionAppDragTile::reset()
{
    m_pressed = false;
    m_mouseDownPoint.reset();
    if (m_canDrag)
        setCursor(Qt::OpenHandCursor);
    update();
}
