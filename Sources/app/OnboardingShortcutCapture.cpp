/*
 * Returns a factory for key-capture fields whose two inputs, application key events and low-level
 * events, report to one callback; input that yields no binding is dropped.
 */
#include "app/OnboardingShortcutCapture.h"

#include "configuration/L10n.h"
#include "hotkeys/HotKeyCapture.h"

OnboardingViewServices::CaptureFactory onboardingShortcutCapture(HotKeyCaptureField::Sources sources)
{
    // The factory runs after this function has returned, so it holds its own copy of the sources.
    return [sources](QWidget* parent, std::function<void(const HotKeyBinding&)> onBinding) -> QWidget* {
        auto* field = new HotKeyCaptureField(L10n::text(QStringLiteral("按下新的快捷键")), false, sources, parent);
        const KeyPositions positions = sources.positions;
        field->setOnCapture([positions, onBinding](const QKeyEvent& event, std::uint64_t heldFlags) {
            if (const auto binding = HotKeyCapture::binding(event, positions, heldFlags))
                onBinding(*binding);
        });
        field->setOnCaptureLowLevel([onBinding](std::uint32_t type, std::uint32_t keyCode, std::uint64_t flags) {
            if (const auto binding = HotKeyCapture::binding(int(type), keyCode, flags))
                onBinding(*binding);
        });
        // Capture starts last, once both callbacks are in place.
        field->setCaptureActive(true);
        return field;
    };
}
