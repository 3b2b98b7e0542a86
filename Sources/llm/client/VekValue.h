#pragma once

#include <QJsonValue>
#include <QString>

#include <exception>
#include <map>
#include <string>
#include <vector>

// A value that cannot be written as JSON (a number that is not finite); nothing is sent.
class VekEncodingError : public std::exception {
public:
    explicit VekEncodingError(QString path);
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_description;
    std::string m_utf8;
};

// A body or value that does not read as the exchange's records.
class VekReadError : public std::exception {
public:
    explicit VekReadError(QString description);
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_description;
    std::string m_utf8;
};

// A JSON value of the decision service's exchange, written bare. Numbers are doubles
// (integers travel as such); equality compares kinds and contents.
class VekValue {
public:
    enum class Kind { string, number, boolean, object, array, null };
    using Object = std::map<QString, VekValue>;
    using Array = std::vector<VekValue>;

    VekValue() = default;
    static VekValue string(QString text);
    static VekValue number(double value);
    static VekValue boolean(bool value);
    static VekValue object(Object members);
    static VekValue array(Array elements);
    static VekValue null() { return {}; }

    Kind kind() const { return m_kind; }
    const QString& stringValue() const { return m_string; }
    double numberValue() const { return m_number; }
    bool boolValue() const { return m_bool; }
    const Object& objectValue() const { return m_object; }
    const Array& arrayValue() const { return m_array; }

    bool operator==(const VekValue&) const = default;

    // Throws VekEncodingError for a number that is not finite, anywhere inside.
    QJsonValue toJson() const;
    // Throws VekReadError for an undefined value.
    static VekValue fromJson(const QJsonValue& value);

private:
    Kind m_kind = Kind::null;
    QString m_string;
    double m_number = 0;
    bool m_bool = false;
    Object m_object;
    Array m_array;
};
