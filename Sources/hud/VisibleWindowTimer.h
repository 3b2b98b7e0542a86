#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// A repeating frame timer that runs only while it is wanted and its widget is on screen.
// The show and hide events of the widget's window (and of the widget) start and stop it,
// so a hidden or merely pre-drawn panel never wakes the process.
class VisibleWindowTimer final : public QObject {
public:
    VisibleWindowTimer(QWidget* widget, std::function<void()> tick);

    // Asks for ticks every `milliseconds`, or for none.
    void want(int milliseconds);
    void stop();
    bool isWanted() const { return m_wanted; }
    bool isActive() const { return m_timer->isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow();
    void settle();

    QWidget* m_widget;
    QPointer<QWidget> m_window;
    QTimer* m_timer;
    bool m_wanted = false;
};
