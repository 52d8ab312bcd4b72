#include "config/classic_number.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

bool IsClassicSpace(wchar_t c) {
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

bool IsDigit(char c, bool hex) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// Whether a number that from_chars found out of range is huge rather than tiny.
// Its magnitude is about base^(integer digits, or minus the leading zeros of the
// fraction, plus the exponent); the range is exceeded only far from 1, so the
// sign of that power decides.
bool OutOfRangeIsHuge(const char* p, const char* last, bool hex) {
    while (p != last && *p == '0') {
        ++p;
    }
    long long power = 0;
    for (; p != last && IsDigit(*p, hex); ++p) {
        ++power;
    }
    if (power == 0 && p != last && *p == '.') {
        for (++p; p != last && *p == '0'; ++p) {
            --power;
        }
    }
    while (p != last && (IsDigit(*p, hex) || *p == '.')) {
        ++p;
    }
    long long exponent = 0;
    if (p != last && (*p == 'e' || *p == 'E' || *p == 'p' || *p == 'P')) {
        ++p;
        bool negative = p != last && *p == '-';
        if (p != last && (*p == '-' || *p == '+')) {
            ++p;
        }
        for (; p != last && *p >= '0' && *p <= '9' && exponent < 1000000000; ++p) {
            exponent = exponent * 10 + (*p - '0');
        }
        exponent = negative ? -exponent : exponent;
    }
    // A hexadecimal exponent counts powers of two, four to a digit.
    return power + (hex ? exponent / 4 : exponent) > 0;
}

} // namespace

double ParseClassicDouble(const wchar_t* text) {
    const wchar_t* p = text;
    while (IsClassicSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == L'+' || *p == L'-') {
        negative = *p == L'-';
        ++p;
    }
    // Only ASCII can belong to a number: narrow up to the first other character.
    std::string digits;
    for (; *p > 0 && *p < 0x80; ++p) {
        digits.push_back(static_cast<char>(*p));
    }
    const char* first = digits.data();
    const char* last = first + digits.size();
    if (first == last || *first == '+' || *first == '-') {
        return 0.0;
    }
    bool hex = last - first >= 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X');
    if (hex) {
        first += 2;
        if (first != last && *first == '-') {
            return 0.0; // from_chars would take a second sign here; "0x-5" is the 0 before the x
        }
    }
    double value = 0.0;
    auto parsed = std::from_chars(first, last, value,
                                  hex ? std::chars_format::hex : std::chars_format::general);
    if (parsed.ec == std::errc::invalid_argument) {
        return 0.0; // "0x" without hexadecimal digits reads as the 0 before the x
    }
    if (parsed.ec == std::errc::result_out_of_range) {
        value = OutOfRangeIsHuge(first, parsed.ptr, hex) ? HUGE_VAL : 0.0;
    }
    return negative ? -value : value;
}
