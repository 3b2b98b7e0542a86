#include "llm/sentcontext/SimulatedVoiceConversationLocator.h"

#include "platform/Clock.h"

namespace {

VoiceConversationLocation nothingFound()
{
    return {std::nullopt, VoiceConversationScope::unavailable, QStringLiteral("simulated"), std::nullopt};
}

} // namespace

SimulatedVoiceConversationLocator::SimulatedVoiceConversationLocator(Clock& clock)
    : m_clock(clock)
    , m_lastQuick(nothingFound())
    , m_lastFull(nothingFound())
{
}

bool SimulatedVoiceConversationLocator::supports(const QString& bundleIdentifier)
{
    m_calls.append(QStringLiteral("supports ") + bundleIdentifier);
    if (m_supported)
        return m_supported->contains(bundleIdentifier);
    return !bundleIdentifier.isEmpty();
}

VoiceConversationLocation SimulatedVoiceConversationLocator::next(QList<VoiceConversationLocation>& script,
                                                                  VoiceConversationLocation& last)
{
    if (!script.isEmpty())
        last = script.takeFirst();
    return last;
}

VoiceConversationLocation SimulatedVoiceConversationLocator::currentLocationImmediately()
{
    m_calls.append(QStringLiteral("quick"));
    return next(m_quickScript, m_lastQuick);
}

QCoro::Task<VoiceConversationLocation> SimulatedVoiceConversationLocator::currentLocation()
{
    m_calls.append(QStringLiteral("full"));
    // Taken at the call, answered after the delay, like a lookup that read the screen then.
    const VoiceConversationLocation location = next(m_fullScript, m_lastFull);
    if (m_fullDelay.count() > 0)
        co_await m_clock.sleep(m_fullDelay);
    co_return location;
}

std::optional<VoiceChatTarget> SimulatedVoiceConversationLocator::currentTargetImmediately()
{
    return currentLocationImmediately().target;
}

QCoro::Task<std::optional<VoiceChatTarget>> SimulatedVoiceConversationLocator::currentTarget()
{
    const VoiceConversationLocation location = co_await currentLocation();
    co_return location.target;
}

void SimulatedVoiceConversationLocator::observeZenuInsertion(const QString& text, const VoiceChatTarget& target,
                                                             EditedTextHandler onEditedText)
{
    m_calls.append(QStringLiteral("observe ") + text);
    m_following = std::make_shared<Following>(Following{VoiceInputEditCapture(text), target, std::move(onEditedText)});
}

void SimulatedVoiceConversationLocator::cancelPending()
{
    m_calls.append(QStringLiteral("cancelPending"));
    m_following.reset();
}

void SimulatedVoiceConversationLocator::setLocation(const VoiceConversationLocation& location)
{
    m_quickScript.clear();
    m_fullScript.clear();
    m_lastQuick = location;
    m_lastFull = location;
}

void SimulatedVoiceConversationLocator::scriptQuickLocations(QList<VoiceConversationLocation> locations)
{
    m_quickScript = std::move(locations);
}

void SimulatedVoiceConversationLocator::scriptFullLocations(QList<VoiceConversationLocation> locations)
{
    m_fullScript = std::move(locations);
}

QCoro::Task<bool> SimulatedVoiceConversationLocator::showFieldText(QString fieldText)
{
    // Held by this reading, so a cancellation meanwhile does not pull it away.
    const std::shared_ptr<Following> following = m_following;
    if (!following)
        co_return false;
    const VoiceInputEditCapture::Observation seen = following->capture.observe(fieldText);
    if (seen.kind != VoiceInputEditCapture::Observation::Kind::edited)
        co_return false;
    // Made apart from the co_await: GCC 12 destroys its temporaries twice.
    QCoro::Task<> handled = following->onEditedText(seen.text);
    co_await std::move(handled);
    co_return true;
}
