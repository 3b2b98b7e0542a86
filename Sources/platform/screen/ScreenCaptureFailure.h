#pragma once

#include <QString>

#include <stdexcept>

// A screen facility that could not answer (no display, a window that is gone, a tool
// that would not start). Carries an English description for log lines, and what the user
// is told: the desktop's screenshot service said no in its dialog, or took no picture at
// all; anything else is a plain failure.
class ScreenCaptureFailure : public std::runtime_error {
public:
    enum class Reason { failed, refusedInDialog, screenshotServiceFailed };

    explicit ScreenCaptureFailure(const QString& description, Reason reason = Reason::failed)
        : std::runtime_error(description.toStdString())
        , m_reason(reason)
    {
    }
    QString description() const { return QString::fromStdString(what()); }
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};
