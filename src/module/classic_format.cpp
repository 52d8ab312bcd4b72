/*
 * Expands a format string in one pass, appending to the caller's string. Each conversion is parsed
 * as flags, width, precision and length modifier before its argument is taken from the va_list.
 * Numbers and characters are built in a local buffer and padded at the loop's end; strings are
 * padded straight from the argument. std::to_chars writes the digits because it ignores the
 * locale.
 */
#include "module/classic_format.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

void AppendPadded(std::string& out, const char* text, size_t length, int width, bool leftAlign,
                  bool zeroPad) {
    size_t padding = width > 0 && static_cast<size_t>(width) > length ? width - length : 0;
    // Left alignment wins over the 0 flag, since trailing zeros would change a number's value.
    if (leftAlign) {
        out.append(text, length);
        out.append(padding, ' ');
        return;
    }
    // The sign goes out before the zeros: -42 in width 6 becomes -00042, not 000-42.
    if (zeroPad && length > 0 && (text[0] == '-' || text[0] == '+')) {
        out.push_back(text[0]);
        ++text;
        --length;
    }
    out.append(padding, zeroPad ? '0' : ' ');
    out.append(text, length);
}

} // namespace

void AppendClassicV(std::string& out, const char* format, va_list values) {
    // The largest double has 309 digits before the point, so it fits with the default six
    // decimals.
    char number[400];
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out.push_back(*p);
            continue;
        }
        ++p;
        if (*p == '%') {
            out.push_back('%');
            continue;
        }
        bool leftAlign = false;
        bool zeroPad = false;
        // A leading 0 is taken here as a flag, so %05d means zero padding and width 5.
        for (; *p == '-' || *p == '0'; ++p) {
            (*p == '-' ? leftAlign : zeroPad) = true;
        }
        int width = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            width = width * 10 + (*p - '0');
        }
        int precision = -1;
        if (*p == '.') {
            precision = 0;
            for (++p; *p >= '0' && *p <= '9'; ++p) {
                precision = precision * 10 + (*p - '0');
            }
        }
        int longs = 0;
        bool sizeT = false;
        for (; *p == 'l' || *p == 'z'; ++p) {
            if (*p == 'l') {
                ++longs;
            } else {
                sizeT = true;
            }
        }
        std::to_chars_result written{number, std::errc()};
        char* end = number + sizeof number;
        switch (*p) {
        case 'd':
        case 'i': {
            // The type read must match what the caller passed, or later arguments are misread;
            // long has 32 bits on Windows.
            long long value = sizeT        ? va_arg(values, long long)
                              : longs >= 2 ? va_arg(values, long long)
                              : longs == 1 ? va_arg(values, long)
                                           : va_arg(values, int);
            written = std::to_chars(number, end, value);
            break;
        }
        case 'u':
        case 'x': {
            unsigned long long value = sizeT        ? va_arg(values, size_t)
                                       : longs >= 2 ? va_arg(values, unsigned long long)
                                       : longs == 1 ? va_arg(values, unsigned long)
                                                    : va_arg(values, unsigned int);
            written = std::to_chars(number, end, value, *p == 'x' ? 16 : 10);
            break;
        }
        case 'f': {
            double value = va_arg(values, double);
            written = std::to_chars(number, end, value, std::chars_format::fixed,
                                    precision < 0 ? 6 : precision);
            // A large precision can exceed the buffer, whose content is then unspecified; the
            // shortest general form fits.
            if (written.ec != std::errc()) {
                written = std::to_chars(number, end, value, std::chars_format::general);
            }
            break;
        }
        case 'c':
            number[0] = static_cast<char>(va_arg(values, int));
            written.ptr = number + 1;
            break;
        case 's': {
            const char* text = va_arg(values, const char*);
            if (text == nullptr) {
                text = "(null)";
            }
            // With a precision, at most that many bytes are read, so the text may lack a
            // terminator.
            size_t length = precision < 0 ? std::strlen(text) : strnlen(text, precision);
            AppendPadded(out, text, length, width, leftAlign, false);
            continue;
        }
        default: // an unknown conversion is copied as it stands
            out.push_back('%');
            // A lone % ends the format: returning here keeps the loop's ++p from stepping past the
            // terminator.
            if (*p == '\0') {
                return;
            }
            out.push_back(*p);
            continue;
        }
        AppendPadded(out, number, written.ptr - number, width, leftAlign, zeroPad);
    }
}

std::wstring FixedClassicW(double value, int decimals) {
    char number[400];
    auto written =
        std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, decimals);
    // The output is plain ASCII, so widening each char keeps it intact: 2.5 with two decimals
    // gives 2.50.
    return std::wstring(number, written.ptr);
}
