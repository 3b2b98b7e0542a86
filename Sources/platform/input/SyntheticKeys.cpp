#include "platform/input/SyntheticKeys.h"

#include "platform/input/TerminalPasteKey.h"

bool SyntheticKeys::isTerminal(const std::optional<QString>& windowClass)
{
    return TerminalPasteKey::forWindowClass(windowClass) != PasteChord::controlV;
}
