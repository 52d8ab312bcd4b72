/*
 * Compares what an INI file says with what the private-profile calls and the number reader make of
 * it, and returns each difference as a warning. The layout pass decodes the file itself and walks
 * its lines, looking for sections and keys that are ignored or repeated. The value passes then go
 * through the two key tables and ask the system for each value, so they judge only the line that
 * counts. The same tables tell the layout pass which keys are known. A separate check tells
 * whether the file can be written.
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

// The section is kept with each key here, as these keys come from two sections; the number keys
// need none because they are all read from [Hands].
struct WholeKey {
    const wchar_t* section;
    const wchar_t* name;
};
const WholeKey kWholeKeys[] = {
    {L"Hands", L"ScalePercent"}, {L"Hands", L"LiveTuning"}, {L"Hands", L"PlacementKeys"},
    {L"Timing", L"FirstPerson60"}};

// The DLL's text buffer holds 64 characters: a longer value is cut to 63.
constexpr DWORD kTextCapacity = 64;
// Passed as the default value, so that a missing key can be told from a key with an empty value.
// The leading control character keeps it apart from ordinary text.
constexpr const wchar_t* kAbsent = L"\x1f(absent)";

// False only when the key is missing; a key with nothing after its equals sign gives true and an
// empty text.
bool ReadText(const std::wstring& path, const wchar_t* section, const wchar_t* key,
              std::wstring& text) {
    wchar_t buffer[kTextCapacity] = {};
    GetPrivateProfileStringW(section, key, kAbsent, buffer, kTextCapacity, path.c_str());
    text = buffer;
    return text != kAbsent;
}

// Six significant digits hide the rounding of a float: 0.08f, which is slightly below 0.08, is
// shown as 0.08.
std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// The text after the number that the DLL's reader takes from the start.
std::wstring RestAfterNumber(const std::wstring& text, bool& isNumber) {
    const wchar_t* start = text.c_str();
    // The codes from tab to carriage return are 9 to 13, so line feed, vertical tab and form feed
    // are skipped too.
    while (*start == L' ' || (*start >= L'\t' && *start <= L'\r')) {
        ++start;
    }
    wchar_t* end = nullptr;
    std::wcstod(start, &end);
    // When no number can be read, wcstod leaves the end at the start. For "0,05" with a full stop
    // as decimal sign it stops at the comma, so this is a number and the rest is ",05".
    isNumber = end != start;
    std::wstring rest = end;
    // Blanks after the number are no text of their own: without this, "5 " would be reported as a
    // number followed by something ignored.
    while (!rest.empty() && (rest.back() == L' ' || rest.back() == L'\t')) {
        rest.pop_back();
    }
    return rest;
}

// Reads the text twice: wcstod shows where the number ends, and ParseClassicDouble gives the value
// that is reported and limited. The checks for format, finiteness and limits are separate, so one
// key can get several warnings.
void CheckNumberKey(const std::wstring& path, const NumberKey& key,
                    std::vector<std::string>& warnings) {
    std::wstring text;
    if (!ReadText(path, L"Hands", key.name, text)) {
        return;
    }
    const std::string named = Narrow(key.name) + "=" + Narrow(text) + ": ";
    bool isNumber = false;
    const std::wstring rest = RestAfterNumber(text, isNumber);
    // Narrowed to float before it meets the float limit. As a double, 0.08 is slightly more than
    // 0.08f, and a value exactly at the limit would be reported as cut.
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
        // With a limit of 45, 60 becomes 45 and -60 becomes -45. A NaN fails the first comparison
        // and so becomes +45; swapping the operands would let it through and change the value
        // reported.
        float v = (read < key.limit) ? read : key.limit; // the DLL's order of comparisons
        v = (v > -key.limit) ? v : -key.limit;
        if (!(v == read)) {
            warnings.push_back(named + "beyond the limits -" + Number(key.limit) + " to " +
                               Number(key.limit) + ": cut to " + Number(v));
        }
    }
}

// Reads the digits a second time without a size limit and compares them with the integer the
// system returns. At most one warning is given about the form or range, then ScalePercent is
// judged by the value read, not by the text.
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
    // A floating total cannot wrap as a 32-bit integer does: 4294967297 stays above the largest
    // UINT, so the comparison below shows that the value read is another one.
    long double meant = 0;
    const wchar_t* digits = p;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        meant = meant * 10 + (*p - L'0');
    }
    meant = negative ? -meant : meant;
    const std::string dllReads = "the DLL reads " + std::to_string(read);
    // Tested first because text without digits leaves the total at 0, which would match a reading
    // of 0 and pass for a number followed by other text. A lone sign and an empty value end here
    // too.
    if (p == digits) {
        warnings.push_back(named + "not a whole number; " + dllReads);
    } else if (meant != static_cast<long double>(read)) {
        // The value read is unsigned, so a negative number such as -1 can never equal it and is
        // reported here.
        warnings.push_back(named + "out of range: " + dllReads);
    } else if (*p != L'\0') {
        // For "50.5" the digits give 50, the value read is 50 as well, and ".5" is what remains.
        warnings.push_back(named + dllReads + " and ignores \"" + Narrow(p) + "\"" +
                           (*p == L'.' || *p == L',' ? " (a whole number)" : ""));
    }
    if (std::wstring(key.name) == L"ScalePercent") {
        if (read == 0) {
            warnings.push_back(named + "a scale of 0: the hands are invisible");
        } else if (read > 100000) {
            // The percentage is shown as a factor: 250000 is reported as a scale of 2500.
            warnings.push_back(named + "a scale of " + Number(static_cast<float>(read) / 100.0f) +
                               ": the hands are far too large to be seen");
        }
    }
}

std::wstring Trimmed(const std::wstring& text) {
    // Text made of blanks alone has no first character to keep and gives an empty string;
    // otherwise the last position exists too, and the length counts both ends.
    size_t first = text.find_first_not_of(L" \t\r\n");
    size_t last = text.find_last_not_of(L" \t\r\n");
    return first == std::wstring::npos ? L"" : text.substr(first, last - first + 1);
}

// Uses the tables that drive the value checks, so a key added to one of them is at once known to
// the layout pass. Section and key must both match, ignoring case: OffsetX under [Timing] is
// unknown.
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

// The file's text as the private-profile functions decode it: UTF-8 after its
// byte order mark, UTF-16 (little or big endian) after its byte order mark,
// any other file in the system's code page. `encoding` names the choice.
std::wstring DecodeIni(const std::string& bytes, std::string& encoding) {
    // A plain char may be signed, in which case 0xFF would compare as -1; the cast makes the byte
    // order mark tests and the shifts below work on 0 to 255.
    auto byte = [&](size_t i) { return uint8_t(bytes[i]); };
    std::wstring text;
    if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) ||
                              (byte(0) == 0xFE && byte(1) == 0xFF))) {
        const bool little = byte(0) == 0xFF;
        encoding = little ? "UTF-16 LE" : "UTF-16 BE";
        // Starts after the two-byte mark and takes whole pairs only, so an odd byte at the end is
        // dropped. In little endian, 41 00 becomes 0x0041, the letter A.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(wchar_t(little ? byte(i) | (byte(i + 1) << 8)
                                          : (byte(i) << 8) | byte(i + 1)));
        }
        return text;
    }
    const bool utf8 = bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF;
    encoding = utf8 ? "UTF-8" : "the system code page";
    const UINT codePage = utf8 ? CP_UTF8 : CP_ACP;
    const char* from = bytes.data() + (utf8 ? 3 : 0);
    const int length = int(bytes.size()) - (utf8 ? 3 : 0);
    // The first call only measures and the second fills the string. The length is passed
    // explicitly, so no terminator is counted; an empty file gives size 0 and an empty text.
    int size = MultiByteToWideChar(codePage, 0, from, length, nullptr, 0);
    text.resize(size_t(size));
    MultiByteToWideChar(codePage, 0, from, length, text.data(), size);
    return text;
}

// The lines of the text; a line ends at LF, CR LF or a lone CR.
std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\n' || text[i] == L'\r') {
            lines.push_back(text.substr(start, i - start));
            // Skips the LF of a CR LF pair; counted as a second line end, it would shift every
            // later line number in the warnings.
            if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    // What follows the last line end is a line too, even when empty, so the result holds at least
    // one line. "a\r\nb" gives "a" and "b".
    lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::wstring> ReadLines(const std::wstring& path) {
    // Binary mode keeps the bytes as they are, which the decoder needs for byte order marks and
    // UTF-16. A file that cannot be opened gives no bytes, hence one empty line and no layout
    // warning.
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string encoding;
    return SplitLines(DecodeIni(bytes, encoding));
}

// Has to name every section used in the key tables: keys of a section left out here would be
// skipped by the layout pass.
bool IsReadSection(const std::wstring& section) {
    return _wcsicmp(section.c_str(), L"Hands") == 0 || _wcsicmp(section.c_str(), L"Timing") == 0;
}

// A key line of a section the DLL reads, as it was found.
struct SeenKey {
    std::wstring section;
    std::wstring key;
    // Counted from 1, as the warnings show it.
    int line;
};

// Returns the earliest match, or null. The pointer goes into the vector and holds only until that
// vector grows. A section header is stored with an empty key, so it is looked up with an empty key
// as well.
const SeenKey* Find(const std::vector<SeenKey>& seen, const std::wstring& section,
                    const std::wstring& key) {
    for (const SeenKey& entry : seen) {
        if (_wcsicmp(entry.section.c_str(), section.c_str()) == 0 &&
            _wcsicmp(entry.key.c_str(), key.c_str()) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// The private-profile functions read a key from the first section of its name
// only, and there its first line; names are compared ignoring case.
void CheckLayout(const std::wstring& path, std::vector<std::string>& warnings) {
    std::wstring section;
    // Kept apart from the name because a header "[]" has an empty name and still opens a section.
    bool inSection = false;
    int sectionLine = 0;
    std::vector<SeenKey> firstSections; // each read section's first header: name, line
    std::vector<SeenKey> readKeys;
    int number = 0;
    for (const std::wstring& raw : ReadLines(path)) {
        ++number;
        const std::wstring line = Trimmed(raw);
        const std::string at = "line " + std::to_string(number) + " \"" + Narrow(line) + "\": ";
        if (line.empty() || line[0] == L';') {
            continue;
        }
        if (line[0] == L'[') {
            // Without a closing bracket the rest of the line is the name, so "[Hands" counts as
            // Hands. Text after the bracket is not looked at.
            size_t close = line.find(L']');
            section = Trimmed(line.substr(1, close == std::wstring::npos ? line.size() - 1
                                                                         : close - 1));
            inSection = true;
            sectionLine = number;
            if (!IsReadSection(section)) {
                warnings.push_back(at + "the DLL reads only [Hands] and [Timing]; this "
                                        "section is ignored");
            } else if (const SeenKey* first = Find(firstSections, section, L"")) {
                warnings.push_back(at + "[" + Narrow(section) + "] again (first on line " +
                                   std::to_string(first->line) +
                                   "); the DLL reads only the first, every key below is "
                                   "ignored");
            } else {
                firstSections.push_back({section, L"", number});
            }
            continue;
        }
        const size_t equals = line.find(L'=');
        // Without an equals sign the position is npos and the whole line becomes the key; that
        // case is reported further down.
        const std::wstring key = Trimmed(line.substr(0, equals));
        if (!inSection) {
            warnings.push_back(at + "outside any section; the DLL ignores it (keys belong under "
                                    "[Hands] or [Timing])");
            continue;
        }
        // An ignored section has been reported once at its header, so its keys are passed over
        // without a warning each.
        if (!IsReadSection(section)) {
            continue;
        }
        const SeenKey* header = Find(firstSections, section, L"");
        if (equals == std::wstring::npos) {
            warnings.push_back(at + "not a key=value line; the DLL ignores it");
        } else if (!KnownKey(section, key)) {
            warnings.push_back(at + "[" + Narrow(section) + "] has no key " + Narrow(key) +
                               "; the DLL ignores it");
        } else if (header == nullptr || header->line != sectionLine) {
            continue; // in a repeated section: named at its header
        } else if (const SeenKey* first = Find(readKeys, section, key)) {
            warnings.push_back(at + Narrow(key) + " is given already on line " +
                               std::to_string(first->line) +
                               "; the DLL takes the first and ignores this one");
        } else {
            // Only keys from the first section of a name are recorded, so a duplicate is always
            // measured against the line that counts.
            readKeys.push_back({section, key, number});
            // What this system's private-profile functions make of the line.
            std::wstring read;
            if (!ReadText(path, section.c_str(), key.c_str(), read)) {
                warnings.push_back(at + "the DLL does not find " + Narrow(key) +
                                   " here: this system reads the file otherwise");
            }
        }
    }
}

} // namespace

// A file that does not exist is not read-only. OPEN_EXISTING makes sure that the test creates
// none.
bool IniIsReadOnly(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return true;
    }
    // Opened for writing and closed again: its contents and time stay.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Other failures, such as another program holding the file without sharing it, say nothing
        // about the right to write and give false.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    CloseHandle(file);
    return false;
}

// A missing file gives no warnings; a caller that needs the file has to test for it first. Layout
// warnings come before those about values.
std::vector<std::string> CheckIniFile(const std::wstring& path) {
    std::vector<std::string> warnings;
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
