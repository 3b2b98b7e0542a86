#pragma once

#include "llm/sentcontext/VoiceConversationLocator.h"
#include "llm/sentcontext/VoiceInputEditCapture.h"

#include <QList>
#include <QStringList>

#include <chrono>
#include <memory>

class Clock;

// A scripted conversation locator, for tests and for runs without a real one (it then
// finds no conversation). Each reading takes the next scripted location and keeps
// answering the last one once the script runs out.
class SimulatedVoiceConversationLocator final : public VoiceConversationLocator {
public:
    explicit SimulatedVoiceConversationLocator(Clock& clock);

    bool supports(const QString& bundleIdentifier) override;
    VoiceConversationLocation currentLocationImmediately() override;
    QCoro::Task<VoiceConversationLocation> currentLocation() override;
    std::optional<VoiceChatTarget> currentTargetImmediately() override;
    QCoro::Task<std::optional<VoiceChatTarget>> currentTarget() override;
    void observeZenuInsertion(const QString& text, const VoiceChatTarget& target, EditedTextHandler onEditedText) override;
    void cancelPending() override;

    // Test face.
    // Both readings answer this from now on.
    void setLocation(const VoiceConversationLocation& location);
    void scriptQuickLocations(QList<VoiceConversationLocation> locations);
    void scriptFullLocations(QList<VoiceConversationLocation> locations);
    // How long each full lookup takes on the clock.
    void setFullLookupDelay(std::chrono::milliseconds delay) { m_fullDelay = delay; }
    // Bundle identifiers it handles; every non-empty one when never set.
    void setSupportedBundles(std::optional<QStringList> bundles) { m_supported = std::move(bundles); }
    // The followed field now holds `fieldText`; an edit of the inserted text is handed to
    // the controller and awaited. True when an edit was reported.
    QCoro::Task<bool> showFieldText(QString fieldText);
    bool isFollowingInsertion() const { return m_following != nullptr; }
    // "supports <id>", "quick", "full", "observe <text>", "cancelPending", in call order.
    QStringList calls() const { return m_calls; }

private:
    struct Following {
        VoiceInputEditCapture capture;
        VoiceChatTarget target;
        EditedTextHandler onEditedText;
    };

    static VoiceConversationLocation next(QList<VoiceConversationLocation>& script, VoiceConversationLocation& last);

    Clock& m_clock;
    QList<VoiceConversationLocation> m_quickScript;
    QList<VoiceConversationLocation> m_fullScript;
    VoiceConversationLocation m_lastQuick;
    VoiceConversationLocation m_lastFull;
    std::chrono::milliseconds m_fullDelay{0};
    std::optional<QStringList> m_supported;
    std::shared_ptr<Following> m_following;
    QStringList m_calls;
};
