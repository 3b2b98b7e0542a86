#pragma once

#include <QByteArray>
#include <QString>

// The signed-in user as the service's "api/account" describes it.
struct AccountProfile {
    QString id;
    QString email;

    // Throws AccountDecodingError when "id" or "email" is missing or not a text.
    static AccountProfile decode(const QByteArray& body);

    friend bool operator==(const AccountProfile&, const AccountProfile&) = default;
};
