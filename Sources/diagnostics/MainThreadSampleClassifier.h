#pragma once

#include <QString>

// Reads a stack sample of our process (the sampler's text: "PID <pid> - process", then
// "TID <tid>:" and the frames of each thread, innermost first; the main thread's id is
// the process id) and tells whether the main thread was only waiting for events.
namespace MainThreadSampleClassifier {

// Whether the sample holds the main thread's stack.
bool mentionsMainThread(const QString& sample);

// True when the main thread's innermost frame is a poll inside the Qt event dispatcher,
// and it is not painting or laying out widgets below a nested event loop.
bool isIdleRunLoop(const QString& sample);

// A line that opens a thread ("TID 123:") or a new snapshot ("PID 123 - process").
bool isThreadHeader(const QString& line);

} // namespace MainThreadSampleClassifier
