// Runs the event loop in tests without ever hanging them.
#pragma once

#include <chrono>
#include <functional>

// Processes events until condition() holds or timeout passes. Returns whether the condition
// held; on a timeout it also records a test failure naming what was awaited.
bool PumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10),
               const char* what = "condition");

// Processes events for the given time (for "nothing more arrives" checks).
void PumpFor(std::chrono::milliseconds duration);

// Delivers the messages posted so far, and those they post in turn, without looking at any
// socket or timer: what the program does with what it already has, and nothing else.
void DeliverPosted();
