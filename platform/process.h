#pragma once

// The system's number for this process, unique among the processes running now.
unsigned long CurrentProcessId();
