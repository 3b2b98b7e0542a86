#pragma once

#include <QtGlobal>

#include <optional>

// Six quick clicks on the sidebar title toggle diagnostic logging: each click at most
// 0.8 s after the previous one, all within 4 s of the first.
struct HiddenLoggingGesture {
    qint64 clickCount = 0;
    std::optional<double> previousClickAt;
    double firstClickAt = 0;

    // `at` is in monotonic seconds; true exactly when this click completes the gesture.
    bool registerClick(double at);
};
