/*
 * Compares the log with strings written out by hand: the line for the renderer's initialisation,
 * the palm block of each side and the lines for the first twelve draws. Each test builds a
 * HandScenario, draws through it and then reads s.LogLines(). The initialised line comes with the
 * first draw, so a test has to draw before it has anything to read.
 */
#include "hand_scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The renderer's and the draw hook's lines, byte for byte.

namespace {

const char kSettingsIni[] = "[Hands]\r\n"
                            "ScalePercent=125\r\n"
                            "OffsetX=0.0123456\r\n"
                            "OffsetY=-0.02\r\n"
                            "OffsetZ=0.5\r\n"
                            "RotateX=12.345\r\n"
                            "RotateY=-75.5\r\n"
                            "RotateZ=180\r\n"
                            "ThumbAngleOffset=7.36\r\n"
                            "ThumbOffsetX=0.0025\r\n"
                            "ThumbOffsetY=-0.1\r\n"
                            "ThumbOffsetZ=0.01\r\n";

TEST(Lines, TheInitialisedLineShowsTheValuesReadFromTheIni) {
    ScenarioOptions options;
    options.ini = kSettingsIni;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    EXPECT_TRUE(s.Draw(true));
    std::vector<std::string> lines = s.LogLines();
    ASSERT_FALSE(lines.empty());
    // The values are rounded for printing: 0.0123456 shows as 0.0123, 12.345 as 12.35 and 7.36 as
    // 7.4, and 125 percent becomes 1.250. ThumbOffsetY differs by more than rounding: the ini's
    // -0.1 has to appear as -0.0800.
    EXPECT_EQ(lines[0], "Vesk hand renderer initialized. scale=1.250 "
                        "offset=(0.0123, -0.0200, 0.5000) rotation=(12.35, -75.50, 180.00) "
                        "thumb=(0.0025, -0.0800, 0.0100) angle=7.4");
}

TEST(Lines, TheInitialisedLineWithoutAnIniShowsTheDefaults) {
    HandScenario s;
    ASSERT_TRUE(s.ready);
    EXPECT_TRUE(s.Draw(false));
    std::vector<std::string> lines = s.LogLines();
    ASSERT_FALSE(lines.empty());
    // Two defaults are not zero, the X offset and the Y rotation, so a change to the default
    // settings has to be repeated here.
    EXPECT_EQ(lines[0], "Vesk hand renderer initialized. scale=1.000 "
                        "offset=(-0.0550, 0.0000, 0.0000) rotation=(0.00, 90.00, 0.00) "
                        "thumb=(0.0000, 0.0000, 0.0000) angle=0.0");
}

// Exact values, so that every printed digit is known.
void LogPalm(float palm[16]) {
    // Stored row by row, with the translation in the last column. The columns have the lengths
    // 1.5, 2 and 0.5 and the rows 2, 1.5 and 0.5, so the logged scale shows that columns are
    // measured.
    const float values[16] = {0, -2, 0, 0.25f, 1.5f, 0, 0, -0.125f, 0, 0, 0.5f, 0.375f, 0, 0, 0, 1};
    std::copy(values, values + 16, palm);
}

void LogViewProjection(float vp[16]) {
    // All sixteen values differ, so a printed number points to one element.
    const float values[16] = {1.5f, 0.9f, 0.8f,  0.125f, 0.7f,  2.25f, 0.6f, -0.0625f,
                              0.4f, 0.3f, -0.5f, 0.75f,  0.01f, -3.0f, 0.2f, 1.0f};
    std::copy(values, values + 16, vp);
}

TEST(Lines, PalmLinesOncePerSideAndDrawLinesForTheFirstTwelveDrawsOnly) {
    HandScenario s;
    ASSERT_TRUE(s.ready);
    LogPalm(s.palm);
    LogViewProjection(s.viewProj);
    for (int i = 0; i < 14; ++i) {
        s.BeginFrame();
        EXPECT_TRUE(s.Draw(i % 2 == 0)) << "draw " << i + 1;
    }
    // The groups are the diagonal (elements 0, 5, 10), the last column (3, 7, 11) and the start of
    // the last row (12, 13, 14), then the palm's translation.
    const std::string vp = "vp=(1.500000 2.250000 -0.500000 | 0.125000 -0.062500 0.750000 | "
                           "0.010000 -3.000000 0.200000 | 0.250000 -0.125000 0.375000)";
    const std::vector<std::string> palmLines = {
        "  [0.000000 -2.000000 0.000000 0.250000]",
        "  [1.500000 0.000000 0.000000 -0.125000]",
        "  [0.000000 0.000000 0.500000 0.375000]",
        "  [0.000000 0.000000 0.000000 1.000000]",
    };
    // Draws 1 and 2 are the first of their sides, so a palm block precedes each; draws 13 and 14
    // must add nothing.
    std::vector<std::string> expected;
    expected.push_back("left palm transform scale=(1.50000, 2.00000, 0.50000)");
    expected.insert(expected.end(), palmLines.begin(), palmLines.end());
    expected.push_back("draw 1 left " + vp);
    expected.push_back("right palm transform scale=(1.50000, 2.00000, 0.50000)");
    expected.insert(expected.end(), palmLines.begin(), palmLines.end());
    for (int n = 2; n <= 12; ++n) {
        expected.push_back("draw " + std::to_string(n) + (n % 2 == 1 ? " left " : " right ") + vp);
    }
    std::vector<std::string> lines = s.LogLines();
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin()); // the initialised line
    EXPECT_EQ(lines, expected);
}

TEST(Lines, HandObjectOffsetsChooseTheSide) {
    HandScenario s;
    ASSERT_TRUE(s.ready);
    // 5815 is the last left offset, 5816 the first right one; below the VR core
    // object counts as left.
    for (ptrdiff_t offset :
         {ptrdiff_t(5815), ptrdiff_t(5816), ptrdiff_t(-40), ptrdiff_t(0), ptrdiff_t(7000)}) {
        s.BeginFrame();
        EXPECT_TRUE(s.DrawWith(s.HandObject(offset)));
    }
    std::vector<std::string> draws;
    for (const std::string& line : s.LogLines()) {
        // Tests for the prefix, which passes over the palm blocks and the initialised line.
        if (line.rfind("draw ", 0) == 0) {
            draws.push_back(line.substr(0, line.find(" vp=")));
        }
    }
    EXPECT_EQ(draws, (std::vector<std::string>{"draw 1 left", "draw 2 right", "draw 3 left",
                                               "draw 4 left", "draw 5 right"}));
}

} // namespace
