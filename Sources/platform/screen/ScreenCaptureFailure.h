#pragma once

#include <QString>

#include <stdexcept>

// A screen facility that could not answer (no display, a window that is gone, a tool
// that would not start). Carries an English description for log lines, and whether the
// user called the capture off (a dismissed desktop dialog), which is said differently.
class ScreenCaptureFailure : public std::runtime_error {
public:
    enum class Reason { failed, cancelledByUser };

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
