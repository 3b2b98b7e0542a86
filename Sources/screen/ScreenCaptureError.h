#pragma once

#include <QString>

#include <exception>
#include <string>

// The errors of screen capture. Each carries the Chinese text shown to the user.
class ScreenCaptureError : public std::exception {
public:
    enum class Kind { missingScreenRecordingPermission, captureCancelled, captureFailed, blankFrame, encodingFailed };

    explicit ScreenCaptureError(Kind kind);

    Kind kind() const { return m_kind; }
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    bool operator==(const ScreenCaptureError& other) const { return m_kind == other.m_kind; }

    // The localized description of any error: ours, or the message of another exception.
    static QString describe(const std::exception_ptr& error);

private:
    Kind m_kind;
    std::string m_what;
};
