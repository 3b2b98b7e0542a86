/*
 * Builds the metadata from an information map, reading each entry through value(), so that a blank
 * or non-text entry counts as missing and ends as "unknown". The letter from rawValue() serves
 * twice: the stored source is matched against it, and sidebarLabel() shows it.
 */
#include "configuration/AppBuildMetadata.h"

#include "configuration/L10n.h"

std::optional<QString> AppBuildMetadata::value(const QString& key, const QVariantMap& info)
{
    const QVariant v = info.value(key);
    // No conversion is made: a number 57 counts as missing, the text "57" does not.
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString trimmed = v.toString().trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

AppBuildMetadata AppBuildMetadata::fromInfoDictionary(const QVariantMap& info)
{
    AppBuildMetadata metadata;
    const auto source = value(QStringLiteral("ZenuBuildSource"), info);
    // Only an exact "G" or "L" sets the source; a missing entry or other text equals neither and
    // leaves it unknown.
    for (Source candidate : {Source::github, Source::local}) {
        if (source == rawValue(candidate))
            metadata.source = candidate;
    }
    // The bundle version stands in for a missing label: with no label, version "57" and source
    // "L", the sidebar shows "L 57".
    metadata.buildLabel = value(QStringLiteral("ZenuBuildLabel"), info)
                              .value_or(value(QStringLiteral("CFBundleVersion"), info).value_or(QStringLiteral("unknown")));
    metadata.buildTime = value(QStringLiteral("ZenuBuildTime"), info).value_or(QStringLiteral("unknown"));
    metadata.sourceDirectory = value(QStringLiteral("ZenuBuildSourceDirectory"), info).value_or(QStringLiteral("unknown"));
    metadata.revision = value(QStringLiteral("ZenuGitCommit"), info).value_or(QStringLiteral("unknown"));
    return metadata;
}

QString AppBuildMetadata::sidebarLabel() const
{
    return rawValue(source) + QLatin1Char(' ') + buildLabel;
}

QString AppBuildMetadata::rawValue(Source source)
{
    switch (source) {
    case Source::github: return QStringLiteral("G");
    case Source::local: return QStringLiteral("L");
    case Source::unknown: return QStringLiteral("?");
    }
    return {};
}

QString AppBuildMetadata::title(Source source)
{
    switch (source) {
    case Source::github: return QStringLiteral(L10N_MARK("GitHub 上线包"));
    case Source::local: return QStringLiteral(L10N_MARK("本地测试包"));
    case Source::unknown: return QStringLiteral(L10N_MARK("构建来源未标记"));
    }
    return {};
}
