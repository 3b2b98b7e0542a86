#include "harness/RegressionScenario.h"

#include "harness/RegressionScrollView.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWheelEvent>

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace {

struct Entry {
    RegressionScenario scenario;
    const char* name;
    int captureDurationMs;
    int requiredFramesPerPage;
};

constexpr Entry entries[] = {
    {RegressionScenario::smooth, "smooth", 6000, 2},
    {RegressionScenario::fast, "fast", 3500, 1},
    {RegressionScenario::pageJump, "page-jump", 4500, 1},
    {RegressionScenario::pauseResume, "pause-resume", 7500, 2},
    {RegressionScenario::reverse, "reverse", 8000, 2},
    {RegressionScenario::dynamic, "dynamic", 6000, 2},
    {RegressionScenario::wheelSteps, "wheel-steps", 7000, 1},
    {RegressionScenario::trackpad, "trackpad", 7000, 1},
    {RegressionScenario::inertia, "inertia", 7000, 1},
    {RegressionScenario::pageKeys, "page-keys", 8000, 1},
    {RegressionScenario::spaceKeys, "space-keys", 8000, 1},
    {RegressionScenario::directionKeys, "direction-keys", 8000, 1},
    {RegressionScenario::mixedInput, "mixed-input", 8000, 1},
    {RegressionScenario::dynamicThenScroll, "dynamic-then-scroll", 9000, 2},
    {RegressionScenario::longDynamic, "long-dynamic", 14000, 2},
};

const Entry& entry(RegressionScenario scenario)
{
    for (const Entry& e : entries) {
        if (e.scenario == scenario)
            return e;
    }
    return entries[0];
}

// The scripts name keys by the virtual key codes of their origin.
constexpr int pageDown = 121;
constexpr int pageUp = 116;
constexpr int space = 49;
constexpr int downArrow = 125;
constexpr int upArrow = 126;

int qtKey(int code)
{
    switch (code) {
    case pageDown:
        return Qt::Key_PageDown;
    case pageUp:
        return Qt::Key_PageUp;
    case space:
        return Qt::Key_Space;
    case downArrow:
        return Qt::Key_Down;
    case upArrow:
        return Qt::Key_Up;
    default:
        return 0;
    }
}

using Error = RegressionScenarios::Error;

void requireView(const QPointer<RegressionScrollView>& view)
{
    if (!view)
        throw Error(Error::Kind::inputEventUnavailable);
}

QCoro::Task<> scrollTo(QPointer<RegressionScrollView> view, double maximumOffset, Clock* clock, double progress,
                       std::chrono::milliseconds interval)
{
    requireView(view);
    view->scrollToOffset(std::clamp(progress, 0.0, 1.0) * maximumOffset);
    co_await clock->sleep(interval);
}

QCoro::Task<> revisionStep(QPointer<RegressionScrollView> view, Clock* clock, int revision, std::chrono::milliseconds interval)
{
    requireView(view);
    view->document().setRevision(revision);
    view->viewport()->update();
    co_await clock->sleep(interval);
}

void focus(RegressionScrollView& view)
{
    view.window()->raise();
    view.window()->activateWindow();
    view.setFocus(Qt::OtherFocusReason);
}

// The events go straight to the view, never through the window system's queue.
QCoro::Task<> wheelSequence(QPointer<RegressionScrollView> view, Clock* clock, QList<int> deltas,
                            std::chrono::milliseconds interval)
{
    requireView(view);
    focus(*view);
    const double before = view->offset();
    for (const int delta : deltas) {
        requireView(view);
        const QPointF position(view->viewport()->width() / 2.0, view->viewport()->height() / 2.0);
        QWheelEvent event(position, view->viewport()->mapToGlobal(position), QPoint(0, delta), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &event);
        co_await clock->sleep(interval);
    }
    co_await clock->sleep(250ms);
    requireView(view);
    if (std::abs(view->offset() - before) <= 1)
        throw Error(Error::Kind::inputDidNotScroll);
}

QCoro::Task<> keySequence(QPointer<RegressionScrollView> view, Clock* clock, QList<int> codes,
                          std::chrono::milliseconds interval)
{
    requireView(view);
    focus(*view);
    const double before = view->offset();
    for (const int code : codes) {
        requireView(view);
        const int key = qtKey(code);
        if (key == 0)
            throw Error(Error::Kind::inputEventUnavailable);
        // Key-down only, as the scripts send them.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        QCoreApplication::sendEvent(view, &event);
        co_await clock->sleep(interval);
    }
    co_await clock->sleep(250ms);
    requireView(view);
    if (std::abs(view->offset() - before) <= 1)
        throw Error(Error::Kind::inputDidNotScroll);
}

QCoro::Task<> steps(QPointer<RegressionScrollView> view, double maximumOffset, Clock* clock, int count,
                    std::chrono::milliseconds interval, double from = 0, double span = 1)
{
    for (int i = 1; i <= count; ++i)
        co_await scrollTo(view, maximumOffset, clock, from + span * i / count, interval);
}

} // namespace

QList<RegressionScenario> RegressionScenarios::all()
{
    QList<RegressionScenario> list;
    for (const Entry& e : entries)
        list.append(e.scenario);
    return list;
}

QString RegressionScenarios::toString(RegressionScenario scenario)
{
    return QString::fromLatin1(entry(scenario).name);
}

std::optional<RegressionScenario> RegressionScenarios::fromString(const QString& name)
{
    for (const Entry& e : entries) {
        if (name == QLatin1String(e.name))
            return e.scenario;
    }
    return std::nullopt;
}

int RegressionScenarios::captureDurationMs(RegressionScenario scenario)
{
    return entry(scenario).captureDurationMs;
}

int RegressionScenarios::requiredFramesPerPage(RegressionScenario scenario)
{
    return entry(scenario).requiredFramesPerPage;
}

RegressionScenarios::Error::Error(Kind kind)
    : m_kind(kind)
{
}

const char* RegressionScenarios::Error::what() const noexcept
{
    return m_kind == Kind::inputEventUnavailable ? "Unable to create or post the synthetic input event."
                                                 : "Synthetic input was posted, but the test document did not move.";
}

QCoro::Task<> RegressionScenarios::perform(RegressionScenario scenario, RegressionScrollView* target, double maximumOffset,
                                           Clock* clock)
{
    // Lists are named before any co_await: GCC 12 mishandles temporaries that live across one.
    const QPointer<RegressionScrollView> view(target);
    const QList<double> jumps {0.34, 0.67, 1.0};
    const QList<int> wheelSteps(24, 90);
    const QList<int> trackpad {80, 95, 110, 125, 140, 155, 170, 185, 200, 215, 200, 185,
                               170, 155, 140, 125, 110, 95, 80, 65, 50, 35, 20};
    const QList<int> inertia {360, 320, 280, 240, 210, 180, 155, 130, 110, 92, 76, 62, 50, 40, 32, 24, 18, 12, 8};
    const QList<int> pageKeys {pageDown, pageDown, pageDown, pageDown, pageUp, pageUp, pageDown, pageDown};
    const QList<int> spaceKeys(4, space);
    const QList<int> directionKeys = QList<int>(32, downArrow) + QList<int>(10, upArrow);
    const QList<int> mixedWheelDown {80, 100, 120, 140};
    const QList<int> mixedKeys {pageDown, pageDown, pageDown, downArrow, downArrow};
    const QList<int> mixedWheelUp {-120, -100, -80, -60};
    const QList<int> afterDynamic {180, 200, 220, 240, 240, 220, 200, 180, 160, 140, 120, 100, 80, 60, 40, 20};
    switch (scenario) {
    case RegressionScenario::smooth:
        co_await steps(view, maximumOffset, clock, 84, 48ms);
        break;
    case RegressionScenario::fast:
        co_await steps(view, maximumOffset, clock, 30, 28ms);
        break;
    case RegressionScenario::pageJump:
        for (const double progress : jumps)
            co_await scrollTo(view, maximumOffset, clock, progress, 420ms);
        break;
    case RegressionScenario::pauseResume:
        co_await steps(view, maximumOffset, clock, 32, 45ms, 0, 0.5);
        co_await clock->sleep(2200ms);
        co_await steps(view, maximumOffset, clock, 32, 45ms, 0.5, 0.5);
        break;
    case RegressionScenario::reverse:
        co_await steps(view, maximumOffset, clock, 60, 45ms);
        co_await steps(view, maximumOffset, clock, 60, 45ms, 1, -1);
        break;
    case RegressionScenario::dynamic:
        for (int i = 1; i <= 84; ++i) {
            requireView(view);
            view->document().setRevision(i);
            view->viewport()->update();
            co_await scrollTo(view, maximumOffset, clock, double(i) / 84, 48ms);
        }
        break;
    case RegressionScenario::wheelSteps:
        co_await wheelSequence(view, clock, wheelSteps, 70ms);
        break;
    case RegressionScenario::trackpad:
        co_await wheelSequence(view, clock, trackpad, 70ms);
        break;
    case RegressionScenario::inertia:
        co_await wheelSequence(view, clock, inertia, 100ms);
        break;
    case RegressionScenario::pageKeys:
        co_await keySequence(view, clock, pageKeys, 120ms);
        break;
    case RegressionScenario::spaceKeys:
        co_await keySequence(view, clock, spaceKeys, 240ms);
        break;
    case RegressionScenario::directionKeys:
        co_await keySequence(view, clock, directionKeys, 120ms);
        break;
    case RegressionScenario::mixedInput:
        // Each phase has its own movement check.
        co_await wheelSequence(view, clock, mixedWheelDown, 70ms);
        co_await keySequence(view, clock, mixedKeys, 180ms);
        co_await wheelSequence(view, clock, mixedWheelUp, 70ms);
        break;
    case RegressionScenario::dynamicThenScroll:
        for (int i = 1; i <= 36; ++i)
            co_await revisionStep(view, clock, i, 60ms);
        co_await wheelSequence(view, clock, afterDynamic, 70ms);
        break;
    case RegressionScenario::longDynamic:
        for (int i = 1; i <= 90; ++i)
            co_await revisionStep(view, clock, i, 70ms);
        co_await steps(view, maximumOffset, clock, 60, 55ms);
        break;
    }
}
