#pragma once

#include "app/OrvaneApp.h"

// Fills the launch's developer-harness hooks from its arguments: the scripted voice-input
// run, the screen-capture regression, the conversation-target evaluation and the audio
// start-up benchmark. Without their flags the hooks stay empty.
namespace HarnessLaunch {

void fill(OrvaneApp::Options& options, const PlatformServices& services);

} // namespace HarnessLaunch
