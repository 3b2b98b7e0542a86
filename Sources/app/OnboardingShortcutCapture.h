#pragma once

#include "settings/HotKeyCaptureField.h"
#include "onboarding/OnboardingViewServices.h"

// The guide's shortcut editor captures with the settings' key-capture field: a wide field
// reading "按下新的快捷键", capturing from the moment it is shown, that reports each
// well-formed combination (from the application's key events or the low-level watch) and
// ignores the rest.
OnboardingViewServices::CaptureFactory onboardingShortcutCapture(HotKeyCaptureField::Sources sources);
