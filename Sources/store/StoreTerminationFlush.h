#pragma once

#include "platform/SerialQueue.h"

#include <chrono>
#include <functional>
#include <memory>

// SIGTERM (and SIGINT, SIGHUP) ends the program with its store written. The signal is taken on a thread of
// its own: it asks the main thread to quit, and when the main thread has not finished
// within `grace` (it may be stalled, which is why a watchdog sends TERM), drains the
// store's write queue from that thread and ends the process before a KILL can follow.
namespace StoreTerminationFlush {

// `requestQuit` runs on the main thread in place of a plain quit of the event loop.
void install(std::weak_ptr<SerialQueue> persistenceQueue, std::chrono::milliseconds grace = std::chrono::milliseconds(1000),
             std::function<void()> requestQuit = {});
// The main thread has finished its own orderly shutdown (flush included).
void markMainThreadFinished();

} // namespace StoreTerminationFlush
