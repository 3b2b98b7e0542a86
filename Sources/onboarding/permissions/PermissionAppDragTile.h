#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>
#include <optional>

class QDrag;
class SystemLog;

// The program's icon in a tinted tile that drags the program's launcher file (copy only)
// into a settings list. Inert and dimmed while it may not drag.
class PermissionAppDragTile final : public QWidget {
    Q_OBJECT
public:
    // Runs a prepared drag offering these actions and answers the action the drop took
    // (IgnoreAction: none).
    using DragRunner = std::function<Qt::DropAction(QDrag&, Qt::DropActions)>;

    PermissionAppDragTile(QString path, QString name, QIcon icon, QWidget* parent = nullptr);

    void setCanDrag(bool canDrag);
    bool canDrag() const { return m_canDrag; }
    bool isHovered() const { return m_hovered; }
    bool isPressed() const { return m_pressed; }
    void setOnDragEnded(std::function<void(bool dropped)> callback) { m_onDragEnded = std::move(callback); }
    // The real drag by default; tests hand over one of their own.
    void setDragRunner(DragRunner runner) { m_runDrag = std::move(runner); }
    void setLog(SystemLog* log) { m_log = log; }
    // The accessible name and tooltip in the current interface language.
    void retranslate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void reset();

    QString m_path;
    QString m_name;
    QIcon m_icon;
    bool m_canDrag = false;
    bool m_hovered = false;
    bool m_pressed = false;
    std::optional<QPointF> m_mouseDownPoint;
    std::function<void(bool)> m_onDragEnded;
    DragRunner m_runDrag;
    SystemLog* m_log = nullptr;
};
