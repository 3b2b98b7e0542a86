// Feature switches and polishing time-outs of AppConfiguration.
#include "configuration/AppConfiguration.h"

#include "configuration/FeatureSwitchOverride.h"

namespace {

// Ignores letter case and surrounding white space, so " On " is true. Other text, such as "2" or
// an empty string, gives none, which leaves the choice of a default to the caller.
std::optional<bool> parseBoolean(const QString& text)
{
    const QString value = text.trimmed().toLower();
    for (const char* word : {"1", "true", "yes", "on", "enabled"}) {
        if (value == QLatin1String(word))
            return true;
    }
    for (const char* word : {"0", "false", "no", "off", "disabled"}) {
        if (value == QLatin1String(word))
            return false;
    }
    return std::nullopt;
}

} // namespace

namespace {

// One switch with its possible sources. A null `cloud` means that the cloud has no say, a null
// `variable` that there is no local source; when `variable` is set, `file` must be set too. The
// row holds a reference to its override, which must outlive it.
struct SwitchRow {
    std::optional<bool> ZenuCloudSettings::* cloud;
    const FeatureSwitchOverride& override;
    const char* variable;
    const char* file;
    bool defaultValue;
};

// The first source with a value wins: cloud settings, the user's toggle, variable or file,
// default.
bool resolveSwitch(const AppConfiguration& config, const SwitchRow& row)
{
    // A null member pointer must not be applied to the settings, hence this test first. After it
    // the snapshot, its settings and the field itself may each be absent, and each absence leads
    // on to the user's toggle.
    if (row.cloud) {
        const ZenuCloudSnapshotPtr snapshot = config.context().snapshot();
        if (snapshot && snapshot->settings && (*snapshot->settings.*row.cloud))
            return *(*snapshot->settings.*row.cloud);
    }
    if (const auto user = row.override.currentValue(*config.services().userDefaults))
        return *user;
    if (row.variable) {
        // Text that is found but not understood ends the search: "maybe" gives the row's default.
        if (const auto local = config.readTrimmedValue({QString::fromLatin1(row.variable)}, {QString::fromLatin1(row.file)}))
            return parseBoolean(*local).value_or(row.defaultValue);
    }
    return row.defaultValue;
}

// Time-outs, in milliseconds, have two sources only, the cloud settings and the default; neither a
// user toggle nor a local file is asked.
qint64 resolveTimeout(const AppConfiguration& config, std::optional<qint64> ZenuCloudSettings::* cloud, qint64 defaultValue)
{
    const ZenuCloudSnapshotPtr snapshot = config.context().snapshot();
    if (snapshot && snapshot->settings && (*snapshot->settings.*cloud))
        return *(*snapshot->settings.*cloud);
    return defaultValue;
}

} // namespace

bool AppConfiguration::assistantScreenRoutingEnabled() const
{
    // The null first entry means that cloud settings cannot change this switch.
    return resolveSwitch(*this, {nullptr, AssistantScreenRoutingOverride, "KORVELL_ASSISTANT_SCREEN_ROUTING_ENABLED",
                                 "assistant-screen-routing-enabled.txt", false});
}

bool AppConfiguration::assistantStreamingEnabled() const
{
    return resolveSwitch(*this, {&ZenuCloudSettings::assistantStreamingEnabled, AssistantStreamingOverride,
                                 "KORVELL_ASSISTANT_STREAMING_ENABLED", "assistant-streaming-enabled.txt", true});
}

bool AppConfiguration::voiceTranscriptPolishingEnabled() const
{
    return resolveSwitch(*this, {&ZenuCloudSettings::voiceTranscriptPolishingEnabled, VoiceTranscriptPolishingOverride,
                                 "KORVELL_VOICE_TRANSCRIPT_POLISHING_ENABLED", "voice-transcript-polishing-enabled.txt", false});
}

bool AppConfiguration::voiceTranscriptPolishingAutoDecisionEnabled() const
{
    // No variable or file exists for this switch: without a cloud value or a stored toggle it is
    // on.
    return resolveSwitch(*this, {&ZenuCloudSettings::voiceTranscriptPolishingAutoDecisionEnabled,
                                 VoiceTranscriptPolishingAutoDecisionOverride, nullptr, nullptr, true});
}

qint64 AppConfiguration::voiceTranscriptPolishingFirstContentTimeoutMs() const
{
    return resolveTimeout(*this, &ZenuCloudSettings::voiceTranscriptPolishingFirstContentTimeoutMs, 3000);
}

qint64 AppConfiguration::voiceTranscriptPolishingStreamInactivityTimeoutMs() const
{
    return resolveTimeout(*this, &ZenuCloudSettings::voiceTranscriptPolishingStreamInactivityTimeoutMs, 3000);
}

qint64 AppConfiguration::voiceTranscriptPolishingTotalTimeoutMs() const
{
    return resolveTimeout(*this, &ZenuCloudSettings::voiceTranscriptPolishingTotalTimeoutMs, 8000);
}
