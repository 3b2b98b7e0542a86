#pragma once

#include "llm/polishing/VoiceTranslation.h"
#include "platform/Clock.h"
#include "platform/LatencyProbe.h"

#include <memory>

// The slow-network warning of voice capture as the translation's network monitor;
// `clock` must outlive the monitors it makes.
TranslationNetworkMonitorFactory translationSlowWarning(Clock& clock, std::shared_ptr<LatencyProbe> probe);
