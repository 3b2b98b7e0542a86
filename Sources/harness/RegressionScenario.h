#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>

class Clock;
class RegressionScrollView;

// The fifteen scripted scroll, wheel, key and redraw scenarios of the screen-capture
// regression, and the player that runs one on the test view while the burst captures it.
enum class RegressionScenario {
    smooth,
    fast,
    pageJump,
    pauseResume,
    reverse,
    dynamic,
    wheelSteps,
    trackpad,
    inertia,
    pageKeys,
    spaceKeys,
    directionKeys,
    mixedInput,
    dynamicThenScroll,
    longDynamic,
};

namespace RegressionScenarios {

QList<RegressionScenario> all();
QString toString(RegressionScenario scenario);
std::optional<RegressionScenario> fromString(const QString& name);
// The upper limit of the capture burst.
int captureDurationMs(RegressionScenario scenario);
// Raw frames in which every page must be identified.
int requiredFramesPerPage(RegressionScenario scenario);

// Scripted input that could not be made, or that left the document where it was.
class Error final : public std::exception {
public:
    enum class Kind { inputEventUnavailable, inputDidNotScroll };
    explicit Error(Kind kind);
    Kind kind() const { return m_kind; }
    const char* what() const noexcept override;

private:
    Kind m_kind;
};

// Plays the script on `view` from where it stands; every pause is a sleep of `clock`.
// Throws Error, or what the sleeps throw.
QCoro::Task<> perform(RegressionScenario scenario, RegressionScrollView* view, double maximumOffset, Clock* clock);

} // namespace RegressionScenarios
