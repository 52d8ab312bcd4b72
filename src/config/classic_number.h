#pragma once

// The leading number of a text, as the C library's wide string-to-double
// conversion reads it in the classic locale: white space skipped, an optional
// sign, decimal digits with a full stop and an optional exponent, hexadecimal
// with 0x, or a spelling of infinity or not-a-number. Text that does not begin
// with a number gives 0; a value beyond the range of double gives an infinity
// of its sign, or 0 when it is too small.
double ParseClassicDouble(const wchar_t* text);
