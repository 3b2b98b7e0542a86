/*
 * A window counts as a terminal when its paste chord is anything but controlV.
 */
#include "platform/SyntheticKeys.h"

#include "platform/TerminalPasteKey.h"

bool SyntheticKeys::isTerminal(const std::optional<QString>& windowClass)
{
    return TerminalPasteKey::forWindowClass(windowClass) != PasteChord::controlV;
}
