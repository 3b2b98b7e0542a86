#pragma once

#include <chrono>
#include <functional>

// Processes events until `condition` holds or `timeout` passes; returns the last answer.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
