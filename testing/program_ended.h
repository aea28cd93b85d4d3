#pragma once

// Thrown by a scripted yield of the engine's tests to leave a run there by an exception, so
// that what unwinding removes can be checked. The program itself ends without unwinding (see
// FormHost::EndProgram); tests of its end close in a child process.
struct ProgramEnded {};
