#pragma once

// Makes an unhandled exception end the program at once with one line on
// standard error, "PROGRAM: crashed: exception 0xC0000005 at 0x... (MODULE+0x...)",
// and the exception code as its exit status, instead of waiting on a crash
// dialog (Windows' error reporting, or Wine's debugger, which waits for ever
// without a desktop). The module offset is what scripts/symbolize takes.
// Does nothing in a native build.
void InstallCrashLine(const char* program);
