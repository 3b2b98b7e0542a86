#pragma once

#include "hud/ProcessingAnimation.h"
#include "hud/VisibleWindowTimer.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

// The cruise: the colour logo glides along a thin rail with a cyan tail, one crossing
// every 0.95 s; still under Reduce Motion. The loop keeps its phase across updates whose
// start differs by at most 0.1 s, so recomputed starts do not make the logo jump.
class ProcessingCruiseView final : public QWidget {
    Q_OBJECT
public:
    // `mediaTime` gives monotonic seconds; the system's by default.
    explicit ProcessingCruiseView(QWidget* parent = nullptr, std::function<double()> mediaTime = {});

    void configure(double elapsed, bool reduceMotion);

    double startedAt() const { return m_startedAt; }
    bool reduceMotion() const { return m_reduceMotion; }
    // How often the rail, tail and logo were arranged (and the loop restarted).
    int arrangements() const { return m_arrangements; }
    bool isAnimating() const { return m_frames->isActive(); }
    // Where the logo's left edge is now; none before the first arrangement.
    std::optional<double> logoX() const;

    // The colour logo, loaded once per process; null when the resource is missing.
    static const QImage& logoImage();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void arrangeIfNeeded();

    std::function<double()> m_mediaTime;
    double m_startedAt;
    bool m_reduceMotion = false;
    std::optional<QSize> m_configuredSize;
    std::optional<bool> m_configuredMotion;
    int m_arrangements = 0;
    VisibleWindowTimer* m_frames;
};

// The strip shown while the HUD processes, in the chosen style.
class ProcessingAnimationView final : public QWidget {
    Q_OBJECT
public:
    ProcessingAnimationView(const Clock& clock, QWidget* parent = nullptr);

    void configure(ProcessingAnimationOption option, const QDateTime& startedAt, double cornerRadius, bool reduceMotion);
    ProcessingAnimationOption option() const { return m_option; }
    ProcessingCruiseView* cruise() const { return m_cruise; }
    bool isTicking() const { return m_ticks->isActive(); }
    double elapsed() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    const Clock& m_clock;
    ProcessingAnimationOption m_option = ProcessingAnimationOption::current;
    QDateTime m_startedAt;
    double m_cornerRadius = 30;
    bool m_reduceMotion = false;
    ProcessingCruiseView* m_cruise;
    VisibleWindowTimer* m_ticks;
};
