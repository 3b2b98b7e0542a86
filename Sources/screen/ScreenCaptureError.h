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
    // For log lines: another exception's message is often English detail.
    static QString describe(const std::exception_ptr& error);
    // What a user reads for any capture failure: a sentence of ours (Chinese, translated at
    // display), never the English detail of a screen facility or a portal.
    static QString sentence(const std::exception_ptr& error);

private:
    Kind m_kind;
    std::string m_what;
};
