/*
 * Reads both fields through the strict JSON readers, so a profile is either complete or not made.
 */
#include "account/AccountProfile.h"

#include "account/AccountError.h"

AccountProfile AccountProfile::decode(const QByteArray& body)
{
    const QJsonObject object = AccountJson::object(body);
    return {AccountJson::requiredString(object, QStringLiteral("id")),
            AccountJson::requiredString(object, QStringLiteral("email"))};
}
