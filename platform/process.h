#pragma once

#include <chrono>

// The system's number for this process, unique among the processes running now.
unsigned long CurrentProcessId();

// Waits for duration on the calling thread; nothing else runs meanwhile.
void SleepFor(std::chrono::milliseconds duration);
