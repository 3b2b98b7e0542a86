#pragma once

#include "configuration/AppBuildMetadata.h"
#include "configuration/OpenAIRequestScene.h"
#include "configuration/TranscriptionProvider.h"
#include "configuration/ZenuCloudSnapshot.h"
#include "configuration/ZenuConfigurationContext.h"
#include "platform/PlatformServices.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>
#include <string>

// A refused or failed write of the stored transcription provider.
class TranscriptionProviderError : public std::exception {
public:
    TranscriptionProviderError(QString domain, int code, QString description);

    QString domain() const { return m_domain; }
    int code() const { return m_code; }
    QString localizedDescription() const { return m_description; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_domain;
    int m_code;
    QString m_description;
    std::string m_what;
};

// Every setting of the program, as a run sees it: the cloud document in effect for the
// run's context first, then (for the switches) the user's override, then environment
// variables, one-value text files in the Application Support folder and in the bundle's
// "BundledConfiguration" folder, then a built-in default. Nothing is cached: every call
// reads the sources again.
//
// Cheap to copy; build one where a run starts, from the platform services and the run's
// context:  AppConfiguration config(services, context);  config.openAIModel(scene);
class AppConfiguration {
public:
    static constexpr const char* productionBundleIdentifier = "com.kestrion.orvane";

    explicit AppConfiguration(PlatformServices services, ZenuConfigurationContext context = {});

    const PlatformServices& services() const { return m_services; }
    const ZenuConfigurationContext& context() const { return m_context; }
    // The same sources with the cloud masked.
    AppConfiguration local() const;
    // Pinned for a run (see ZenuConfigurationContext::withSnapshot).
    AppConfiguration withSnapshot() const;
    AppConfiguration withContext(ZenuConfigurationContext context) const;

    // MARK: sources, folders and build facts

    // First non-empty trimmed value: all variables in order, then the Application
    // Support files, then the bundle's files. Missing or non-UTF-8 files are skipped.
    std::optional<QString> readTrimmedValue(const QStringList& environmentKeys, const QStringList& fileNames) const;
    // Trims, adds "https://" when no scheme is given, drops trailing slashes and
    // optionally appends "/v1"; none for empty text or text that is no URL.
    static std::optional<QUrl> normalizedBaseURL(const QString& raw, bool appendV1IfMissing);

    QString applicationSupportFolder() const;
    QString voiceSampleArchiveFolder() const;
    QString voiceSampleManifestURL() const;
    // The production build takes API keys from the cloud only.
    bool requiresAccountBackend() const;
    QString appVersion() const;
    QString appBuild() const;
    AppBuildMetadata appBuildMetadata() const;

    // MARK: model scenes
    // The key getters answer none for a key that may not go into a request header (see
    // ConfigurationText::isUsableCredential), so no caller can send a second header line.

    std::optional<QString> openAIAPIKey(OpenAIRequestScene scene) const;
    QString openAIModel(OpenAIRequestScene scene) const;
    QUrl openAIBaseURL(OpenAIRequestScene scene) const;
    // The general base URL.
    QUrl openAIBaseURL() const;
    std::optional<ZenuCloudReasoning> reasoning(OpenAIRequestScene scene) const;
    bool hasSceneSpecificOpenAIAPIKey(OpenAIRequestScene scene) const;
    bool hasSceneSpecificOpenAIBaseURL(OpenAIRequestScene scene) const;
    // A Chinese message when the scene's key and endpoint cannot go together.
    std::optional<QString> openAIConfigurationIssue(OpenAIRequestScene scene, const QString& model) const;
    QString voiceTranscriptPolishingModel() const;
    QString dictionaryReviewModel() const;
    std::optional<QString> vekAPIKey() const;
    QUrl vekBaseURL() const;
    QString vekModel() const;
    // Display name of the service behind a base URL ("OpenRouter", "OpenAI", ...).
    static QString providerName(const std::optional<QUrl>& url);

    // MARK: speech transcription

    TranscriptionProvider transcriptionProvider() const;
    // Stores the user's choice; throws TranscriptionProviderError.
    void setTranscriptionProvider(TranscriptionProvider provider) const;
    std::optional<QString> transcriptionAPIKey() const;
    QString transcriptionModel() const;
    QUrl transcriptionBaseURL() const;
    std::optional<QString> transcriptionResourceID() const;
    std::optional<QString> doubaoLegacyAppID() const;
    std::optional<QString> doubaoLegacyAccessToken() const;
    // The cloud's transcription scene for this run (taking the run's override into account).
    std::optional<ZenuCloudResolvedScene> transcriptionRemoteConfiguration() const;

    // MARK: feature switches and time-outs

    bool assistantScreenRoutingEnabled() const;
    bool assistantStreamingEnabled() const;
    bool voiceTranscriptPolishingEnabled() const;
    bool voiceTranscriptPolishingAutoDecisionEnabled() const;
    qint64 voiceTranscriptPolishingFirstContentTimeoutMs() const;
    qint64 voiceTranscriptPolishingStreamInactivityTimeoutMs() const;
    qint64 voiceTranscriptPolishingTotalTimeoutMs() const;

private:
    struct FoundValue {
        QString value;
        QString source; // the variable or file name that gave it
    };
    // `accept` may pass over a value: the lookup then goes on with the next source.
    std::optional<FoundValue> findTrimmedValue(const QStringList& environmentKeys, const QStringList& fileNames,
                                               const std::function<bool(const FoundValue&)>& accept = {}) const;
    std::optional<ZenuCloudResolvedScene> cloudScene(const QString& name) const;
    std::optional<QString> ownKey(OpenAIRequestScene scene) const;
    std::optional<QString> anyOpenAIAPIKey(OpenAIRequestScene scene) const;
    std::optional<QString> ownBaseURLText(OpenAIRequestScene scene) const;
    std::optional<QUrl> ownBaseURL(OpenAIRequestScene scene) const;
    QString generalModel() const;
    std::optional<QString> localTranscriptionAPIKey(TranscriptionProvider provider) const;
    QUrl localTranscriptionBaseURL(TranscriptionProvider provider) const;

    PlatformServices m_services;
    ZenuConfigurationContext m_context;
};
