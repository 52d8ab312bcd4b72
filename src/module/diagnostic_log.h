#pragma once
#include <cstdio>

// Appends one line, the formatted message and CR LF, to "TovarraVRHands.log"
// beside the library. Each line is written within its own exclusive open of the
// file; a line that cannot be written is lost and nobody is told.
void LogLine(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// Test seam: called with the file while one line is being written.
extern void (*gLogFileOpened)(FILE* file);
