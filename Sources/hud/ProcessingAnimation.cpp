/*
 * Holds the style choice of the processing strip and the arithmetic that turns elapsed seconds
 * into positions, without drawing anything. Elapsed times pass through sanitisedElapsed first, so
 * the phases computed here lie from 0 up to but not including 1. ProcessingCruiseLayout then turns
 * a phase into coordinates for a given strip size. The preferences object loads the style once, at
 * construction, and announces later changes by signal.
 */
#include "hud/ProcessingAnimation.h"

#include "configuration/L10n.h"

#include <algorithm>
#include <cmath>

namespace ProcessingAnimation {

// These strings are what gets stored, so changing one makes a previously saved choice load as
// `current`.
QString id(ProcessingAnimationOption option)
{
    switch (option) {
    case ProcessingAnimationOption::current:
        return QStringLiteral("current");
    case ProcessingAnimationOption::ink:
        return QStringLiteral("ink");
    case ProcessingAnimationOption::lavender:
        return QStringLiteral("lavender");
    }
    return {};
}

QString title(ProcessingAnimationOption option)
{
    switch (option) {
    case ProcessingAnimationOption::current:
        return QStringLiteral(L10N_MARK("笑脸巡航（默认）"));
    case ProcessingAnimationOption::ink:
        return QStringLiteral(L10N_MARK("墨色填充"));
    case ProcessingAnimationOption::lavender:
        return QStringLiteral(L10N_MARK("薰衣草奶油"));
    }
    return {};
}

QList<ProcessingAnimationOption> allCases()
{
    return {ProcessingAnimationOption::current, ProcessingAnimationOption::ink, ProcessingAnimationOption::lavender};
}

ProcessingAnimationOption load(const UserDefaults& defaults)
{
    const std::optional<QString> stored = defaults.stringValue(preferenceKey);
    for (ProcessingAnimationOption option : allCases()) {
        if (stored && *stored == id(option))
            return option;
    }
    return ProcessingAnimationOption::current;
}

double sanitisedElapsed(double elapsed)
{
    return std::isfinite(elapsed) && elapsed >= 0 ? elapsed : 0;
}

} // namespace ProcessingAnimation

const QStringList& ProcessingAnimationCycle::labels()
{
    static const QStringList words {QStringLiteral("Cooking"), QStringLiteral("Brewing"), QStringLiteral("Crafting")};
    return words;
}

// With a period of 1.8 s, 4.5 s gives x = 2.5: two whole periods select "Crafting" and the
// fraction is 0.5. The modulus is taken before the conversion to int, so a very long elapsed time
// cannot overflow it; its 3.0 must match the number of labels.
ProcessingAnimationCycle::ProcessingAnimationCycle(double elapsed, ProcessingAnimationOption option)
{
    const double t = ProcessingAnimation::sanitisedElapsed(elapsed);
    const double period = option == ProcessingAnimationOption::current ? ProcessingCruiseMotion::duration : 1.8;
    const double x = t / period;
    const double whole = std::floor(x);
    label = labels().at(int(std::fmod(whole, 3.0)));
    fraction = x - whole;
}

double ProcessingCruiseMotion::fraction(double elapsed)
{
    const double t = ProcessingAnimation::sanitisedElapsed(elapsed);
    return std::fmod(t, duration) / duration;
}

// The logo is a square of the strip's height, at most 18. A 192 × 16 strip gives a side of 16 and
// a travel of 176; a strip narrower than the logo gives a travel of 0.
ProcessingCruiseLayout::ProcessingCruiseLayout(double width, double height)
    : width(width)
    , height(height)
    , logoSide(std::min(height, 18.0))
    , travel(std::max(width - std::min(height, 18.0), 0.0))
{
}

QRectF ProcessingCruiseLayout::track() const
{
    return {0, (height - 3) / 2, width, 3};
}

double ProcessingCruiseLayout::logoX(double fraction, bool reduceMotion) const
{
    return reduceMotion ? travel / 2 : fraction * travel;
}

// The tail ends under the logo's centre: with side 16 and travel 176, phase 0.5 puts the logo at
// 88 and the tail's end at 96. Near the start the width is held at one logo side, so it does not
// shrink to half of that.
double ProcessingCruiseLayout::tailWidth(double fraction, bool reduceMotion) const
{
    if (reduceMotion)
        return std::max(logoSide, (logoSide + travel) / 2);
    return std::max(logoSide, fraction * travel + logoSide / 2);
}

// `defaults` must not be null, as it is dereferenced here. It has been moved from by the time the
// selection is loaded, hence the read through m_defaults, which is declared first.
ProcessingAnimationPreferences::ProcessingAnimationPreferences(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
    , m_selection(ProcessingAnimation::load(*m_defaults))
{
}

void ProcessingAnimationPreferences::select(ProcessingAnimationOption option)
{
    m_defaults->setValue(ProcessingAnimation::preferenceKey, ProcessingAnimation::id(option));
    setSelection(option);
}

// The value is set before the signal, so an observer that calls selection() gets the new one.
// Setting the same value again emits nothing, which ends a loop between two-way bindings.
void ProcessingAnimationPreferences::setSelection(ProcessingAnimationOption option)
{
    if (m_selection == option)
        return;
    m_selection = option;
    emit selectionChanged(option);
}
