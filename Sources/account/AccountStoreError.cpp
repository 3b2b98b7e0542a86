/*
 * Turns a store failure into a domain, a code and one line of text, all fixed at construction:
 * defaultCode settles the code, then the constructor joins it with domain() and the detail.
 */
#include "account/AccountStoreError.h"

namespace {

// For the first two kinds the caller's code is dropped.
int defaultCode(AccountStoreError::Kind kind, int code)
{
    // The store's own cases carry their position, as a bridged error code would.
    switch (kind) {
    case AccountStoreError::Kind::invalidData:
        return 0;
    case AccountStoreError::Kind::unsafeFile:
        return 1;
    default:
        return code;
    }
}

} // namespace

AccountStoreError::AccountStoreError(Kind kind, int code, QString detail)
    : m_kind(kind)
    , m_code(defaultCode(kind, code))
    , m_detail(std::move(detail))
{
    // Built once, since what() hands out a pointer into this string. posixError(13) gives
    // "NSPOSIXErrorDomain code=13".
    m_what = (domain() + QStringLiteral(" code=") + QString::number(m_code)
              + (m_detail.isEmpty() ? QString() : QStringLiteral(" ") + m_detail))
                 .toStdString();
}

QString AccountStoreError::domain() const
{
    switch (m_kind) {
    case Kind::invalidData:
    case Kind::unsafeFile:
        return QStringLiteral("LocalAccountStore.StoreError");
    case Kind::posix:
        return QStringLiteral("NSPOSIXErrorDomain");
    case Kind::cipher:
        return QStringLiteral("AES.GCM");
    case Kind::keyVault:
        return QStringLiteral("SecretService");
    }
    return {};
}
