#pragma once

// Xlib as built on Debian does not lock its process-wide lists (the extensions' per-display
// records among them) unless asked: connections of worker threads that open, query and close
// at the same time corrupt them. Called before the first Xlib call, and again before each
// open (only the first call counts).
namespace XlibThreads {
void enable();
} // namespace XlibThreads
