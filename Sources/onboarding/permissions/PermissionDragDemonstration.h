#pragma once

#include <QIcon>
#include <QPointF>
#include <QTimer>
#include <QWidget>

class MotionPreference;

// A small looping picture beside the drag tile: the icon, with a hand, carried up into a
// list over 2.8 s. A still picture part way up when the desktop asks for less motion.
class PermissionDragDemonstration final : public QWidget {
    Q_OBJECT
public:
    struct Frame {
        // Centre of the moving group in the 56 × 56 drawing.
        QPointF groupCentre;
        double opacity = 1;
    };

    PermissionDragDemonstration(QIcon icon, MotionPreference* motion, QWidget* parent = nullptr);

    void setActive(bool active);
    bool isRunning() const { return m_timer.isActive(); }

    // The picture at a phase of the cycle (0 to 1).
    static Frame frameAt(double phase, bool reduceMotion);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateTimer();
    bool reduceMotion() const;

    QIcon m_icon;
    MotionPreference* m_motion;
    bool m_active = false;
    QTimer m_timer;
};
