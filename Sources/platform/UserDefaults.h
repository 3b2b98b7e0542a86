#pragma once

#include <QString>
#include <QVariant>

// Per-user preferences under the program's own key strings ("Orvane.interfaceLanguage", ...).
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual bool contains(const QString& key) const = 0;

    // Typed reads: absent when the key is missing or holds another kind of value.
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
};
