/*
 * Checks how switches and timeouts settle on a value when their sources disagree. The general
 * order is cloud settings, user override, local variable or file, then the built-in default, but
 * some switches leave out a source, and the tests hold those exceptions. Overrides go into the
 * user defaults of the test root, whose services config() also receives. Cloud settings arrive
 * through a pinned document or, in the last test, through the fixture's store.
 */
#include "ConfigurationFixture.h"

#include "configuration/FeatureSwitchOverride.h"

class FeatureSwitches : public ConfigurationFixture {
protected:
    UserDefaults& defaults() { return *root.services().userDefaults; }
};

TEST_F(FeatureSwitches, DefaultsWithNothingSet)
{
    const AppConfiguration c = config();
    EXPECT_FALSE(c.assistantScreenRoutingEnabled());
    EXPECT_TRUE(c.assistantStreamingEnabled());
    EXPECT_FALSE(c.voiceTranscriptPolishingEnabled());
    EXPECT_TRUE(c.voiceTranscriptPolishingAutoDecisionEnabled());
    EXPECT_EQ(c.voiceTranscriptPolishingFirstContentTimeoutMs(), 3000);
    EXPECT_EQ(c.voiceTranscriptPolishingStreamInactivityTimeoutMs(), 3000);
    EXPECT_EQ(c.voiceTranscriptPolishingTotalTimeoutMs(), 8000);
}

TEST_F(FeatureSwitches, LocalWordsAndUnrecognisedText)
{
    struct Case {
        const char* value;
        std::optional<bool> parsed; // none: the switch's default
    } cases[] = {
        {" Yes \n", true}, {"TRUE", true}, {"1", true}, {"on", true}, {"Enabled", true},
        {"off", false},    {"0", false},   {"No", false}, {"disabled", false}, {"FALSE", false},
        {"2", std::nullopt}, {"maybe", std::nullopt},
    };
    // Two switches get the text from a variable and one from a file, so both routes must accept
    // the same words, whatever their case or outer white space. Unrecognised text does not mean
    // off: "2" leaves streaming at its default of true and the other two at false.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setEnv("KORVELL_ASSISTANT_STREAMING_ENABLED", c.value);
        setEnv("KORVELL_VOICE_TRANSCRIPT_POLISHING_ENABLED", c.value);
        writeSupportFile(QStringLiteral("assistant-screen-routing-enabled.txt"), c.value);
        EXPECT_EQ(config().assistantStreamingEnabled(), c.parsed.value_or(true));
        EXPECT_EQ(config().voiceTranscriptPolishingEnabled(), c.parsed.value_or(false));
        EXPECT_EQ(config().assistantScreenRoutingEnabled(), c.parsed.value_or(false));
    }
}

TEST_F(FeatureSwitches, CloudThenUserOverrideThenLocalThenDefault)
{
    setEnv("KORVELL_ASSISTANT_STREAMING_ENABLED", "off");
    EXPECT_FALSE(config().assistantStreamingEnabled());

    AssistantStreamingOverride.set(defaults(), true);
    EXPECT_EQ(AssistantStreamingOverride.currentValue(defaults()), true);
    EXPECT_TRUE(config().assistantStreamingEnabled());
    // A stored false is not the same as no override. It has to beat the variable, which is turned
    // on in the next step.
    AssistantStreamingOverride.set(defaults(), false);
    setEnv("KORVELL_ASSISTANT_STREAMING_ENABLED", "on");
    EXPECT_FALSE(config().assistantStreamingEnabled());

    ZenuCloudSettings on;
    on.assistantStreamingEnabled = true;
    // The override is still false here, so only the cloud setting can make this true.
    EXPECT_TRUE(pinned(document({}, {}, on)).assistantStreamingEnabled());
    // A document without settings, or without the field, leaves the override in force.
    EXPECT_FALSE(pinned(document({}, {})).assistantStreamingEnabled());
    EXPECT_FALSE(pinned(document({}, {}, ZenuCloudSettings{})).assistantStreamingEnabled());
    // The masked context ignores the cloud.
    EXPECT_FALSE(pinned(document({}, {}, on)).local().assistantStreamingEnabled());
}

TEST_F(FeatureSwitches, AutoDecisionListensToCloudAndOverrideOnly)
{
    // The file says off, yet the result stays at the default of true, because this switch does not
    // take part in the local step.
    writeSupportFile(QStringLiteral("voice-transcript-polishing-auto-decision-enabled.txt"), "off");
    EXPECT_TRUE(config().voiceTranscriptPolishingAutoDecisionEnabled());
    ZenuCloudSettings off;
    off.voiceTranscriptPolishingAutoDecisionEnabled = false;
    EXPECT_FALSE(pinned(document({}, {}, off)).voiceTranscriptPolishingAutoDecisionEnabled());
    VoiceTranscriptPolishingAutoDecisionOverride.set(defaults(), false);
    EXPECT_FALSE(config().voiceTranscriptPolishingAutoDecisionEnabled());
}

TEST_F(FeatureSwitches, ScreenRoutingHasNoCloudSetting)
{
    AssistantScreenRoutingOverride.set(defaults(), true);
    ZenuCloudSettings all;
    // The cloud field is false and the result is still true: this switch does not consult it, and
    // the override decides.
    all.assistRoutingEnabled = false;
    EXPECT_TRUE(pinned(document({}, {}, all)).assistantScreenRoutingEnabled());
}

TEST_F(FeatureSwitches, OverrideReadsStoredValuesAsBooleans)
{
    EXPECT_EQ(VoiceTranscriptPolishingOverride.currentValue(defaults()), std::nullopt);
    defaults().setValue(VoiceTranscriptPolishingOverride.key(), QStringLiteral("YES"));
    EXPECT_EQ(VoiceTranscriptPolishingOverride.currentValue(defaults()), true);
    defaults().setValue(VoiceTranscriptPolishingOverride.key(), 0);
    EXPECT_EQ(VoiceTranscriptPolishingOverride.currentValue(defaults()), false);
    // Stored text that is not a yes reads as false, not as none. This differs from local text,
    // where an unknown word falls through to the default.
    defaults().setValue(VoiceTranscriptPolishingOverride.key(), QStringLiteral("nope"));
    EXPECT_EQ(VoiceTranscriptPolishingOverride.currentValue(defaults()), false);
}

TEST_F(FeatureSwitches, TimeoutsFollowThePinnedDocument)
{
    ZenuCloudSettings settings;
    settings.voiceTranscriptPolishingTotalTimeoutMs = 20000;
    // withSnapshot fixes the document that is current at the time of the call. This configuration
    // is taken before the replace below, so it keeps 8000 while one taken afterwards sees 20000.
    const AppConfiguration before = config().withSnapshot();
    store.replace(document({}, {}, settings));
    EXPECT_EQ(config().withSnapshot().voiceTranscriptPolishingTotalTimeoutMs(), 20000);
    EXPECT_EQ(before.voiceTranscriptPolishingTotalTimeoutMs(), 8000);
    // The new document sets only the total, so the wait for the first content stays at its default
    // of 3000.
    EXPECT_EQ(config().voiceTranscriptPolishingFirstContentTimeoutMs(), 3000);
}
