/*
 * Gives each configuration test its own surroundings and takes them down again. The constructor
 * puts a simulated bundle into the temporary root's services and clears the listed variables; the
 * destructor restores the environment. setEnv and unsetEnv share one map of original values,
 * filled the first time a name is touched. The write helpers put files where the configuration
 * looks for them, and two free functions build cloud providers and snapshots.
 */
#include "ConfigurationFixture.h"

#include "platform/PrivateFiles.h"

namespace {
// Every variable the configuration reads, cleared for each test.
const char* const configurationVariables[] = {
    "OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_REALTIME_BASE_URL", "OPENROUTER_API_KEY", "OPENROUTER_BASE_URL",
    "DEEPSEEK_API_KEY", "DEEPSEEK_BASE_URL", "VOLCENGINE_API_KEY", "VOLCENGINE_ASR_RESOURCE_ID",
    "KORVELL_OPENAI_API_KEY_ASSISTANT", "KORVELL_OPENAI_API_KEY_NEED_UNDERSTANDING", "KORVELL_OPENAI_API_KEY_SCREEN_VISION",
    "KORVELL_OPENAI_API_KEY_WEB_SEARCH", "KORVELL_OPENAI_API_KEY_VOICE_TRANSCRIPT_POLISHING",
    "KORVELL_OPENAI_API_KEY_VOICE_TRANSLATION", "KORVELL_OPENAI_API_KEY_DICTIONARY_REVIEW",
    "KORVELL_OPENAI_BASE_URL_ASSISTANT", "KORVELL_OPENAI_BASE_URL_SCREEN_VISION", "KORVELL_OPENAI_BASE_URL_WEB_SEARCH",
    "KORVELL_OPENAI_BASE_URL_VOICE_TRANSCRIPT_POLISHING", "KORVELL_OPENAI_BASE_URL_VOICE_TRANSLATION",
    "KORVELL_OPENAI_MODEL", "KORVELL_OPENAI_MODEL_ASSISTANT", "KORVELL_OPENAI_MODEL_WEB_SEARCH",
    "KORVELL_OPENAI_MODEL_VOICE_TRANSLATION", "KORVELL_VOICE_TRANSCRIPT_POLISHING_MODEL", "KORVELL_DICTIONARY_REVIEW_MODEL",
    "KORVELL_VEK_API_KEY", "KORVELL_VEK_BASE_URL", "KORVELL_VEK_MODEL", "KORVELL_TRANSCRIPTION_PROVIDER",
    "KORVELL_GPT_TRANSCRIBE_MODEL", "KORVELL_TRANSCRIPTION_MODEL", "KORVELL_GPT_LIVE_TRANSCRIBE_MODEL",
    "KORVELL_DOUBAO_FILE_MODEL", "KORVELL_DOUBAO_STREAM_MODEL", "KORVELL_TRANSCRIPTION_BASE_URL", "DOUBAO_BASE_URL",
    "DOUBAO_FLASH_BASE_URL", "DOUBAO_ONESHOT_BASE_URL", "DOUBAO_STREAM_BASE_URL", "DOUBAO_RESOURCE_ID",
    "KORVELL_DOUBAO_RESOURCE_ID", "DOUBAO_FLASH_RESOURCE_ID", "DOUBAO_ONESHOT_RESOURCE_ID", "DOUBAO_STREAM_RESOURCE_ID",
    "KORVELL_GPT_LIVE_API_KEY", "DOUBAO_ACCESS_TOKEN", "KORVELL_DOUBAO_ACCESS_TOKEN", "DOUBAO_API_KEY",
    "KORVELL_DOUBAO_API_KEY", "DOUBAO_APP_ID", "KORVELL_DOUBAO_APP_ID", "KORVELL_ASSISTANT_SCREEN_ROUTING_ENABLED",
    "KORVELL_ASSISTANT_STREAMING_ENABLED", "KORVELL_VOICE_TRANSCRIPT_POLISHING_ENABLED", "ZENU_PROMPT_LIBRARY_PATH",
    "ORVANE_SERVICE_ORIGIN",
};
} // namespace

// The initializer of bundle calls root.filePath, so root must stay declared before bundle in the
// class. The path equals resourcesDirectory(), which is where writeBundledFile puts its files.
ConfigurationFixture::ConfigurationFixture()
    : bundle(std::make_shared<SimulatedApplicationBundle>(QStringLiteral("com.kestrion.orvane.dev"), QVariantMap(),
                                                          root.filePath(QStringLiteral("Resources"))))
{
    root.services().bundle = bundle;
    // Goes through unsetEnv rather than qunsetenv, so that values from the surrounding process are
    // recorded before they are cleared.
    for (const char* name : configurationVariables)
        unsetEnv(name);
}

ConfigurationFixture::~ConfigurationFixture()
{
    // A saved nullopt means the variable did not exist. It is removed again, not set to empty
    // text, because the two states differ for qEnvironmentVariableIsSet.
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
        if (it.value())
            qputenv(it.key().constData(), *it.value());
        else
            qunsetenv(it.key().constData());
    }
}

void ConfigurationFixture::setEnv(const char* name, const QByteArray& value)
{
    // Only the first touch is recorded. If a variable held x and a test sets y and then z, the map
    // keeps x; saving again would store y and leak it into later tests. Names outside the
    // constructor's list are covered in the same way.
    if (!m_saved.contains(name))
        m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    qputenv(name, value);
}

void ConfigurationFixture::unsetEnv(const char* name)
{
    if (!m_saved.contains(name))
        m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    qunsetenv(name);
}

void ConfigurationFixture::writeSupportFile(const QString& name, const QByteArray& content)
{
    const QString folder = root.orvaneFolder();
    // The folder is made on demand, so it stays absent in tests that write nothing. A failed
    // ASSERT leaves this helper only: the calling test runs on with the failure recorded.
    ASSERT_TRUE(PrivateFiles::ensureFolder(folder));
    ASSERT_TRUE(PrivateFiles::writeAtomically(folder + QLatin1Char('/') + name, content));
}

void ConfigurationFixture::writeBundledFile(const QString& name, const QByteArray& content)
{
    const QString folder = resourcesDirectory() + QStringLiteral("/BundledConfiguration");
    ASSERT_TRUE(PrivateFiles::ensureFolder(folder));
    ASSERT_TRUE(PrivateFiles::writeAtomically(folder + QLatin1Char('/') + name, content));
}

ZenuCloudProvider provider(const QString& id, const QString& protocol, const QString& baseURL, std::optional<QString> apiKey,
                           std::optional<QString> resourceID)
{
    // The resource ID comes before the key here, the reverse of the parameter order. Both are
    // optional strings, so swapping them would still compile. The name is derived: id "a" gives "a
    // name".
    return ZenuCloudProvider{id, id + QStringLiteral(" name"), protocol, baseURL, std::move(resourceID), std::move(apiKey)};
}

ZenuCloudSnapshotPtr document(std::vector<ZenuCloudProvider> providers, QMap<QString, ZenuCloudScene> scenes,
                              std::optional<ZenuCloudSettings> settings, QMap<QString, QString> prompts, qint64 revision)
{
    ZenuCloudSnapshot snapshot;
    snapshot.revision = revision;
    snapshot.providers = std::move(providers);
    snapshot.scenes = std::move(scenes);
    snapshot.settings = std::move(settings);
    snapshot.prompts = std::move(prompts);
    // Tests receive the result of validated(), not the raw fields. The snapshot is const from here
    // on, so settings must be complete before they are passed in.
    return std::make_shared<const ZenuCloudSnapshot>(snapshot.validated());
}
