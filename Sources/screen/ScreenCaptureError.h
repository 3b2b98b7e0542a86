#pragma once

#include "platform/screen/ScreenCapturePermission.h"

#include <QString>

#include <exception>
#include <string>

// The errors of screen capture. Each carries the Chinese text shown to the user.
class ScreenCaptureError : public std::exception {
public:
    // noDisplay and screenshotServiceMissing: what a desktop lacks when capture is not
    // granted (no permission stands for it on Linux); the two screenshot kinds are the
    // Screenshot portal's answers.
    enum class Kind {
        noDisplay,
        screenshotServiceMissing,
        screenshotRefused,
        screenshotServiceFailed,
        captureCancelled,
        captureFailed,
        blankFrame,
        encodingFailed
    };

    explicit ScreenCaptureError(Kind kind);
    // What a permission that is not granted lacks.
    static ScreenCaptureError missing(ScreenCapturePermission::Missing missing);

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
