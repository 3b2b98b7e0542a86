/*
 * Holds the model's setters that do more than store a value.
 */
#include "chat/panel/ChatPanelModel.h"

#include <limits>

ChatPanelModel::ChatPanelModel(std::function<void(bool)> pickingChanged, QObject* parent)
    : QObject(parent)
    , m_pickingChanged(std::move(pickingChanged))
{
}

void ChatPanelModel::setIsPickingAttachment(bool picking)
{
    const bool changedValue = m_isPickingAttachment != picking;
    m_isPickingAttachment = picking;
    // Called on every set, even to the same value, and before the views hear of the change.
    if (m_pickingChanged)
        m_pickingChanged(picking);
    if (changedValue)
        emit changed();
}

void ChatPanelModel::incrementFocusToken()
{
    if (m_focusToken < std::numeric_limits<int>::max())
        setFocusToken(m_focusToken + 1);
}
