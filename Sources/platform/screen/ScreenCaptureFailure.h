#pragma once

#include <QString>

#include <stdexcept>

// A screen facility that could not answer (no display, a window that is gone, a tool
// that would not start). Carries an English description for log lines.
class ScreenCaptureFailure : public std::runtime_error {
public:
    explicit ScreenCaptureFailure(const QString& description)
        : std::runtime_error(description.toStdString())
    {
    }
    QString description() const { return QString::fromStdString(what()); }
};
