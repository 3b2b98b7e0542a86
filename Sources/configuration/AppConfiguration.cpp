/*
 * Answers lookups from the platform services and the run's context, which it holds side by side.
 * local(), withSnapshot() and withContext() return a new object with the same services and another
 * context, leaving this one as it was. Values outside the cloud come from findTrimmedValue(),
 * which walks its sources in order until one is accepted. The bundle may be null and each use
 * checks for it; the data folders are used unchecked and must be set.
 */
#include "configuration/AppConfiguration.h"

#include "configuration/ConfigurationText.h"

// m_what is built from the member, as the parameter has been moved from by then; this relies on
// m_description being declared before m_what. Keeping the converted text in a member lets what()
// return a pointer that lives as long as the error.
TranscriptionProviderError::TranscriptionProviderError(QString domain, int code, QString description)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_what(m_description.toStdString())
{
}

AppConfiguration::AppConfiguration(PlatformServices services, ZenuConfigurationContext context)
    : m_services(std::move(services))
    , m_context(std::move(context))
{
}

AppConfiguration AppConfiguration::local() const
{
    return AppConfiguration(m_services, m_context.local());
}

AppConfiguration AppConfiguration::withSnapshot() const
{
    return AppConfiguration(m_services, m_context.withSnapshot());
}

AppConfiguration AppConfiguration::withContext(ZenuConfigurationContext context) const
{
    return AppConfiguration(m_services, std::move(context));
}

std::optional<QString> AppConfiguration::readTrimmedValue(const QStringList& environmentKeys,
                                                          const QStringList& fileNames) const
{
    if (auto found = findTrimmedValue(environmentKeys, fileNames))
        return found->value;
    return std::nullopt;
}

std::optional<AppConfiguration::FoundValue> AppConfiguration::findTrimmedValue(
    const QStringList& environmentKeys, const QStringList& fileNames,
    const std::function<bool(const FoundValue&)>& accept) const
{
    // Shared by the three searches below. A missing value and one that `accept` turns down both
    // give none, so the loops simply go on: if the first variable is refused, the second is tried,
    // then the files.
    const auto take = [&](std::optional<QString> value, const QString& source) -> std::optional<FoundValue> {
        if (!value)
            return std::nullopt;
        FoundValue found{*value, source};
        if (accept && !accept(found))
            return std::nullopt;
        return found;
    };
    for (const QString& key : environmentKeys) {
        // An unset variable reads as empty text, so unset and blank variables are both passed
        // over.
        if (auto found = take(ConfigurationText::nonEmptyTrimmed(qEnvironmentVariable(key.toLocal8Bit().constData())), key))
            return found;
    }
    const QString supportFolder = applicationSupportFolder();
    for (const QString& name : fileNames) {
        if (auto text = ConfigurationText::readUtf8File(supportFolder + QLatin1Char('/') + name)) {
            if (auto found = take(ConfigurationText::nonEmptyTrimmed(*text), name))
                return found;
        }
    }
    const QString resources = m_services.bundle ? m_services.bundle->resourcesDirectory() : QString();
    // Without a bundle or a resources folder the search ends here, rather than looking for the
    // files under the root directory.
    if (resources.isEmpty())
        return std::nullopt;
    for (const QString& name : fileNames) {
        if (auto text = ConfigurationText::readUtf8File(resources + QStringLiteral("/BundledConfiguration/") + name)) {
            // The source is the bare file name, the same as for the support folder, so it does not
            // tell which of the two folders gave the value.
            if (auto found = take(ConfigurationText::nonEmptyTrimmed(*text), name))
                return found;
        }
    }
    return std::nullopt;
}

std::optional<QUrl> AppConfiguration::normalizedBaseURL(const QString& raw, bool appendV1IfMissing)
{
    QString text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    static const char* const schemes[] = {"http://", "https://", "ws://", "wss://"};
    if (std::none_of(std::begin(schemes), std::end(schemes),
                     [&](const char* scheme) { return text.startsWith(QLatin1String(scheme)); }))
        text.prepend(QStringLiteral("https://"));
    // Slashes go before the "/v1" test, or "host/v1/" would end as "host/v1//v1". With the flag
    // set, "host/" gets its scheme, loses the slash and gains "/v1", while "host/v1/" only loses
    // the slash.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    if (appendV1IfMissing && !text.endsWith(QLatin1String("/v1")))
        text += QStringLiteral("/v1");
    return ConfigurationText::parseURL(text);
}

QString AppConfiguration::applicationSupportFolder() const
{
    return m_services.dataFolders->orvaneFolder();
}

QString AppConfiguration::voiceSampleArchiveFolder() const
{
    return applicationSupportFolder() + QStringLiteral("/VoiceSamples");
}

QString AppConfiguration::voiceSampleManifestURL() const
{
    return voiceSampleArchiveFolder() + QStringLiteral("/manifest.json");
}

// Without a bundle the answer is false, the same as for any identifier other than the production
// one.
bool AppConfiguration::requiresAccountBackend() const
{
    return m_services.bundle && m_services.bundle->identifier() == QLatin1String(productionBundleIdentifier);
}

QString AppConfiguration::appVersion() const
{
    // Unlike AppBuildMetadata::value, the text is neither trimmed nor checked for being empty;
    // only a missing or non-text entry becomes "unknown".
    const QVariant v = m_services.bundle ? m_services.bundle->infoValue(QStringLiteral("CFBundleShortVersionString")) : QVariant();
    return v.typeId() == QMetaType::QString ? v.toString() : QStringLiteral("unknown");
}

QString AppConfiguration::appBuild() const
{
    const QVariant v = m_services.bundle ? m_services.bundle->infoValue(QStringLiteral("CFBundleVersion")) : QVariant();
    return v.typeId() == QMetaType::QString ? v.toString() : QStringLiteral("unknown");
}

AppBuildMetadata AppConfiguration::appBuildMetadata() const
{
    return AppBuildMetadata::fromInfoDictionary(m_services.bundle ? m_services.bundle->infoDictionary() : QVariantMap());
}

std::optional<ZenuCloudResolvedScene> AppConfiguration::cloudScene(const QString& name) const
{
    // Fetched once into a local, so the null check and the lookup use the same snapshot.
    const ZenuCloudSnapshotPtr snapshot = m_context.snapshot();
    if (!snapshot)
        return std::nullopt;
    return snapshot->resolved(name);
}
