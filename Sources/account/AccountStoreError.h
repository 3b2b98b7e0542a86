#pragma once

#include <QString>

#include <exception>
#include <string>

// A failure of the local account store: its own two cases, a POSIX call's errno, the
// cipher's refusal, or the key vault's. Callers log the domain and code and show a
// text of their own.
class AccountStoreError : public std::exception {
public:
    enum class Kind {
        invalidData, // a value or file content is not acceptable
        unsafeFile,  // the folder or a file fails the ownership and type checks
        posix,       // code is the errno value
        cipher,      // code is one of the Cipher* values
        keyVault,    // the desktop's secret store refused or failed
    };
    static constexpr int cipherIncorrectSize = 1;
    static constexpr int cipherAuthenticationFailure = 2;
    static constexpr int cipherInternal = 3;

    AccountStoreError(Kind kind, int code = 0, QString detail = {});

    static AccountStoreError posixError(int errnoValue) { return AccountStoreError(Kind::posix, errnoValue); }

    Kind kind() const { return m_kind; }
    int code() const { return m_code; }
    QString domain() const;
    const QString& detail() const { return m_detail; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    int m_code;
    QString m_detail;
    std::string m_what;
};
