#pragma once
#include "config/hand_settings.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// Real key presses for the key tests (SendInput: the state belongs to the whole
// desktop, so these programs run alone), and the log lines they look for.

inline bool IsExtendedKey(WORD key) {
    switch (key) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_INSERT:
    case VK_DELETE:
    case VK_RCONTROL:
        return true;
    case VK_RSHIFT:
        // Not an extended key on a keyboard, but Wine 8's SendInput makes any
        // shift the left one without the flag; Windows takes VK_RSHIFT as given.
        return true;
    default:
        return false;
    }
}

inline void PressKey(WORD key, bool down) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = WORD(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (IsExtendedKey(key) ? KEYEVENTF_EXTENDEDKEY : 0);
    ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}

inline std::vector<std::string> LinesStarting(const std::vector<std::string>& lines,
                                              const std::string& lead) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.rfind(lead, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// The line of a placement key's change, with these values in use.
inline std::string PlacementChangedLine(const HandSettings& s) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "Hand placement changed: scale=%.3f offset=(%.4f, %.4f, %.4f) "
                  "rotation=(%.2f, %.2f, %.2f)",
                  s.Scale, s.OffsetX, s.OffsetY, s.OffsetZ, s.RotateX, s.RotateY, s.RotateZ);
    return line;
}
