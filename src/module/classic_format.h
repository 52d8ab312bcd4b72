#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

// printf-style formatting in the classic locale, whatever the locale of the
// host process: a full stop is always the decimal separator. Supports what the
// library's messages use: %s %c %d %i %u %x %f and %%, with the flags - and 0,
// a width, a precision and the length modifiers l, ll and z.
void AppendClassicV(std::string& out, const char* format, va_list values);

// A float as fixed-point text with the given number of decimals ("%.Nf").
std::wstring FixedClassicW(double value, int decimals);
