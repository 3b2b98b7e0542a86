#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// Where and when this build was made, from the bundle's information dictionary.
struct AppBuildMetadata {
    enum class Source { github, local, unknown };

    Source source = Source::unknown;
    QString buildLabel = QStringLiteral("unknown");
    QString buildTime = QStringLiteral("unknown");
    QString sourceDirectory = QStringLiteral("unknown");
    QString revision = QStringLiteral("unknown");

    static AppBuildMetadata fromInfoDictionary(const QVariantMap& info);
    // The key's text value, trimmed; none when missing, not text or empty.
    static std::optional<QString> value(const QString& key, const QVariantMap& info);

    // "L 57"
    QString sidebarLabel() const;

    static QString rawValue(Source source);
    static QString title(Source source);
};
