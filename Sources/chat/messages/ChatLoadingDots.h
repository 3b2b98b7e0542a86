#pragma once

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>

class MainTimers;

// Three dots, one of them larger and darker, moving on every 0.16 s of the wall clock.
class ChatLoadingDots final : public QWidget {
    Q_OBJECT
public:
    // `now` defaults to the current time.
    explicit ChatLoadingDots(MainTimers& timers, std::function<QDateTime()> now = {}, QWidget* parent = nullptr);
    ~ChatLoadingDots() override;

    // 0, 1 or 2: the 0.16 s steps since 2001-01-01 00:00 UTC, modulo 3.
    static int phaseAt(const QDateTime& time);
    int phase() const { return m_phase; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();

    MainTimers& m_timers;
    std::function<QDateTime()> m_now;
    std::unique_ptr<QObject> m_ticker;
    int m_phase = 0;
};
