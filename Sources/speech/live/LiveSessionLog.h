#pragma once

#include <QDateTime>
#include <QString>

#include <exception>

// How the live sessions write times and errors into their log lines.
namespace LiveSessionLog {

// "true" or "false".
inline QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Seconds since 1970 as a decimal number ("1741327509.123").
QString epochSeconds(const QDateTime& time);

// The text that stands for the error (for the service's own errors, their description).
QString description(const std::exception_ptr& error);

// A stable domain that names the error's type, and a code per case.
struct Identity {
    QString domain;
    int code = 0;
};
Identity identify(const std::exception_ptr& error);

} // namespace LiveSessionLog
