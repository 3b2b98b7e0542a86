#pragma once

#include <QString>

#include <exception>
#include <string>

// Failures of the cloud configuration: a refused HTTP exchange, a document that does
// not validate, or no usable account token.
class ZenuCloudError : public std::exception {
public:
    enum class Kind { http, invalidConfiguration, missingClientKey };

    static ZenuCloudError http(int status) { return ZenuCloudError(Kind::http, status); }
    static ZenuCloudError invalidConfiguration() { return ZenuCloudError(Kind::invalidConfiguration); }
    static ZenuCloudError missingClientKey() { return ZenuCloudError(Kind::missingClientKey); }

    Kind kind() const { return m_kind; }
    // The HTTP status of an `http` failure, else 0.
    int status() const { return m_status; }
    // The Chinese text shown to the user.
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    explicit ZenuCloudError(Kind kind, int status = 0);

    Kind m_kind;
    int m_status;
    std::string m_what;
};
