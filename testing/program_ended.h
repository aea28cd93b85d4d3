#pragma once

// Raised by a scripted yield or window to stand for the program ending there.
struct ProgramEnded {};
