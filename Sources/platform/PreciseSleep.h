#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

// Waits on the calling thread's event loop for `duration`, late by well under a
// millisecond: the event loop's own timers round their waits up to whole milliseconds.
namespace PreciseSleep {

QCoro::Task<> sleep(std::chrono::milliseconds duration);

}
