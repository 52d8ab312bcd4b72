/*
 * Compares what an INI file says with what the profile calls make of it, and returns the
 * differences as warnings. CheckIniFile takes two views of the file: CheckLayout goes through the
 * raw lines for sections and keys that nothing reads, then CheckWholeKey and CheckNumberKey fetch
 * each known key through the profile calls and compare the result with the text. The two key
 * tables drive both views, so a key added to a table is both accepted in the layout and checked
 * for its value.
 */
#include "ini_check.h"

#include "config/classic_number.h"
#include "sim_setup.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// The section is not stored, because these keys are looked up in [Hands] only. defaultValue serves
// the wording of a warning and is not applied to anything.
struct NumberKey {
    const wchar_t* name;
    double defaultValue;
    float limit; // 0: none
};

// [Hands]' number keys as the DLL reads them, with their limits.
const NumberKey kNumberKeys[] = {
    {L"OffsetX", -0.055, 0},          {L"OffsetY", 0, 0},          {L"OffsetZ", 0, 0},
    {L"RotateX", 0, 0},               {L"RotateY", 90, 0},         {L"RotateZ", 0, 0},
    {L"ThumbAngleOffset", 0, 45.0f},  {L"ThumbOffsetX", 0, 0.08f}, {L"ThumbOffsetY", 0, 0.08f},
    {L"ThumbOffsetZ", 0, 0.08f},
};

struct WholeKey {
    const wchar_t* section;
    const wchar_t* name;
};
const WholeKey kWholeKeys[] = {
    {L"Hands", L"ScalePercent"}, {L"Hands", L"LiveTuning"}, {L"Timing", L"FirstPerson60"}};

// The DLL's text buffer holds 64 characters: a longer value is cut to 63.
constexpr DWORD kTextCapacity = 64;
// Returned by the profile call when the key is missing. It starts with a control character so that
// ordinary text does not match it, and it must stay shorter than kTextCapacity or the comparison
// in ReadText would fail.
constexpr const wchar_t* kAbsent = L"\x1f(absent)";

// False means that the key is absent. A key with nothing after its equals sign is present with
// empty text, so it goes on to the checks.
bool ReadText(const std::wstring& path, const wchar_t* section, const wchar_t* key,
              std::wstring& text) {
    wchar_t buffer[kTextCapacity] = {};
    GetPrivateProfileStringW(section, key, kAbsent, buffer, kTextCapacity, path.c_str());
    text = buffer;
    return text != kAbsent;
}

std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// The text after the number that the DLL's reader takes from the start.
std::wstring RestAfterNumber(const std::wstring& text, bool& isNumber) {
    const wchar_t* start = text.c_str();
    while (*start == L' ' || (*start >= L'\t' && *start <= L'\r')) {
        ++start;
    }
    wchar_t* end = nullptr;
    std::wcstod(start, &end);
    // wcstod leaves end at start when it converts nothing, so "abc" and empty text are not
    // numbers. With a full stop as the decimal sign, "0,05" converts the 0 and leaves ",05" as the
    // rest.
    isNumber = end != start;
    std::wstring rest = end;
    while (!rest.empty() && (rest.back() == L' ' || rest.back() == L'\t')) {
        rest.pop_back();
    }
    return rest;
}

// A missing key gives no warning. One value can give several, since the tests for trailing text, a
// finite value and the limits run independently.
void CheckNumberKey(const std::wstring& path, const NumberKey& key,
                    std::vector<std::string>& warnings) {
    std::wstring text;
    if (!ReadText(path, L"Hands", key.name, text)) {
        return;
    }
    const std::string named = Narrow(key.name) + "=" + Narrow(text) + ": ";
    bool isNumber = false;
    const std::wstring rest = RestAfterNumber(text, isNumber);
    // The value comes from ParseClassicDouble; wcstod above only finds where the number ends.
    const float read = static_cast<float>(ParseClassicDouble(text.c_str()));
    if (!isNumber) {
        warnings.push_back(named + "not a number; the DLL reads 0" +
                           (key.defaultValue != 0 ? " (not the default " +
                                                        Number(key.defaultValue) + ")"
                                                  : ""));
    } else if (!rest.empty()) {
        warnings.push_back(named + "the DLL reads " + Number(read) + " and ignores \"" +
                           Narrow(rest) + "\"" +
                           (rest[0] == L',' ? " (numbers take a full stop)" : ""));
    }
    if (!std::isfinite(read)) {
        warnings.push_back(named + "not a finite number (the DLL reads " + Number(read) + ")");
    }
    if (key.limit != 0) {
        // For ThumbAngleOffset=60 the first line gives 45, the second keeps it, and 45 differs
        // from 60, so the cut is reported. The order matters for NaN: its comparison is false, so
        // it becomes the upper limit, and since NaN equals nothing that is reported too.
        float v = (read < key.limit) ? read : key.limit; // the DLL's order of comparisons
        v = (v > -key.limit) ? v : -key.limit;
        if (!(v == read)) {
            warnings.push_back(named + "beyond the limits -" + Number(key.limit) + " to " +
                               Number(key.limit) + ": cut to " + Number(v));
        }
    }
}

// Parses the digits a second time, without a size limit, and compares them with the unsigned
// result of the profile call. A difference means that the value did not fit.
void CheckWholeKey(const std::wstring& path, const WholeKey& key,
                   std::vector<std::string>& warnings) {
    std::wstring text;
    if (!ReadText(path, key.section, key.name, text)) {
        return;
    }
    const std::string named = Narrow(key.name) + "=" + Narrow(text) + ": ";
    const UINT read = GetPrivateProfileIntW(key.section, key.name, 0, path.c_str());
    // What the text says, read with no limit on its size.
    const wchar_t* p = text.c_str();
    while (*p == L' ' || *p == L'\t') {
        ++p;
    }
    const bool negative = *p == L'-';
    p += (*p == L'-' || *p == L'+') ? 1 : 0;
    // Floating point, so a long run of digits grows instead of wrapping. Rounding does not matter,
    // because it starts far above the largest UINT.
    long double meant = 0;
    const wchar_t* digits = p;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        meant = meant * 10 + (*p - L'0');
    }
    meant = negative ? -meant : meant;
    const std::string dllReads = "the DLL reads " + std::to_string(read);
    if (p == digits) {
        warnings.push_back(named + "not a whole number; " + dllReads);
    } else if (meant != static_cast<long double>(read)) {
        warnings.push_back(named + "out of range: " + dllReads);
    } else if (*p != L'\0') {
        warnings.push_back(named + dllReads + " and ignores \"" + Narrow(p) + "\"" +
                           (*p == L'.' || *p == L',' ? " (a whole number)" : ""));
    }
    // Tests the value as read, not the text, so a word that reads as 0 gets this warning besides
    // the one above. The value is a percentage: 100 stands for a scale of 1.
    if (std::wstring(key.name) == L"ScalePercent") {
        if (read == 0) {
            warnings.push_back(named + "a scale of 0: the hands are invisible");
        } else if (read > 100000) {
            warnings.push_back(named + "a scale of " + Number(static_cast<float>(read) / 100.0f) +
                               ": the hands are far too large to be seen");
        }
    }
}

std::wstring Trimmed(const std::wstring& text) {
    size_t first = text.find_first_not_of(L" \t\r\n");
    size_t last = text.find_last_not_of(L" \t\r\n");
    return first == std::wstring::npos ? L"" : text.substr(first, last - first + 1);
}

// Ignores case, as the profile calls do, so that "offsetx" is not reported as unknown.
bool KnownKey(const std::wstring& section, const std::wstring& key) {
    for (const NumberKey& known : kNumberKeys) {
        if (_wcsicmp(section.c_str(), L"Hands") == 0 && _wcsicmp(key.c_str(), known.name) == 0) {
            return true;
        }
    }
    for (const WholeKey& known : kWholeKeys) {
        if (_wcsicmp(section.c_str(), known.section) == 0 &&
            _wcsicmp(key.c_str(), known.name) == 0) {
            return true;
        }
    }
    return false;
}

// The file's lines (UTF-16 with its byte order mark, or 8-bit text).
std::vector<std::wstring> ReadLines(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::wstring text;
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
        // Joins each pair of bytes with the low one first: 41 00 becomes 0x0041. The condition i +
        // 1 drops an odd byte at the end.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(wchar_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
        }
    } else {
        // The first call only measures. With flags 0, bytes that are not valid UTF-8 are replaced
        // instead of failing the call, so other 8-bit text still splits into lines. An empty file
        // gives size 0.
        int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), nullptr, 0);
        text.resize(size_t(size));
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), text.data(), size);
    }
    std::vector<std::wstring> lines;
    // The <= lets empty text give one empty line, and a final line break one more. A carriage
    // return stays at the line's end until Trimmed removes it.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(L'\n', start);
        end = end == std::wstring::npos ? text.size() : end;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void CheckLayout(const std::wstring& path, std::vector<std::string>& warnings) {
    std::wstring section;
    bool inSection = false;
    int number = 0;
    for (const std::wstring& raw : ReadLines(path)) {
        // Counted before blank lines and comments are skipped, so that the number matches an
        // editor's.
        ++number;
        const std::wstring line = Trimmed(raw);
        const std::string at = "line " + std::to_string(number) + " \"" + Narrow(line) + "\": ";
        if (line.empty() || line[0] == L';') {
            continue;
        }
        if (line[0] == L'[') {
            size_t close = line.find(L']');
            // Without a closing bracket the rest of the line is the name; with one, "[Hands] x"
            // has it at index 6 and takes 5 characters, "Hands".
            section = Trimmed(line.substr(1, close == std::wstring::npos ? line.size() - 1
                                                                         : close - 1));
            inSection = true;
            if (_wcsicmp(section.c_str(), L"Hands") != 0 &&
                _wcsicmp(section.c_str(), L"Timing") != 0) {
                warnings.push_back(at + "the DLL reads only [Hands] and [Timing]; this "
                                        "section is ignored");
            }
            continue;
        }
        const size_t equals = line.find(L'=');
        const std::wstring key = Trimmed(line.substr(0, equals));
        if (!inSection) {
            warnings.push_back(at + "outside any section; the DLL ignores it (keys belong under "
                                    "[Hands] or [Timing])");
        } else if (equals == std::wstring::npos) {
            warnings.push_back(at + "not a key=value line; the DLL ignores it");
        } else if ((_wcsicmp(section.c_str(), L"Hands") == 0 ||
                    _wcsicmp(section.c_str(), L"Timing") == 0) &&
                   !KnownKey(section, key)) {
            warnings.push_back(at + "[" + Narrow(section) + "] has no key " + Narrow(key) +
                               "; the DLL ignores it");
        }
    }
}

} // namespace

std::vector<std::string> CheckIniFile(const std::wstring& path) {
    std::vector<std::string> warnings;
    // A file that does not exist gives no warnings; the caller has to report that itself.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return warnings;
    }
    CheckLayout(path, warnings);
    for (const WholeKey& key : kWholeKeys) {
        CheckWholeKey(path, key, warnings);
    }
    for (const NumberKey& key : kNumberKeys) {
        CheckNumberKey(path, key, warnings);
    }
    return warnings;
}
