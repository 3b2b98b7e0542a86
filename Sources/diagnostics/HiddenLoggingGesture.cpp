#include "diagnostics/HiddenLoggingGesture.h"

bool HiddenLoggingGesture::registerClick(double at)
{
    constexpr double maximumGap = 0.8;
    constexpr double maximumSpan = 4.0;
    // Both limits are inclusive; the tolerance absorbs rounding of sums like 2.4 + 0.8.
    constexpr double tolerance = 1e-9;
    if (previousClickAt && at >= *previousClickAt && at - *previousClickAt <= maximumGap + tolerance
        && at - firstClickAt <= maximumSpan + tolerance) {
        ++clickCount;
        previousClickAt = at;
        if (clickCount == 6) {
            clickCount = 0;
            previousClickAt.reset();
            return true;
        }
        return false;
    }
    clickCount = 1;
    firstClickAt = at;
    previousClickAt = at;
    return false;
}
