/*
 * Draws a sheet of six panels, one row for each hand and one column for each view, and explains on
 * it the settings the DLL logged. The graphics device works first: the hands alone are read back
 * to measure what they cover, then outlines and axes are added and the frame is read again. After
 * that, grid, arrows and labels are drawn on the pixels in memory. The settings come from the
 * DLL's log, so they have to be logged before the sheet is made; without them it has no key
 * arrows.
 */
#include "placement_sheet.h"

#include "png_file.h"
#include "sheet_drawing.h"
#include "sheet_text.h"

#include <windows.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// The placeholder's size at the origin, unturned: the DLL divides it out.
Matrix SheetPalm() {
    return Scaling(0.085f, 0.025f, 0.1f);
}

constexpr float kHalfHeight = 0.22f; // metres shown above and below the centre
constexpr int kPanelWidth = 400;
constexpr int kPanelHeight = 284;
// The text lines above the panels start at heights 4 to 116 and have to end before this one. The
// lower row of panels ends at 144 + 2 * 284 = 712 and the right column at 20 + 2 * 420 + 400 =
// 1260, so the frame has to be at least 1260 by 712 pixels.
constexpr int kTop = 144;

// The view is stated twice, as a matrix for the graphics device and as rightOf and upOf for the
// arrows and labels drawn in memory. The two have to agree, or the arrows would point away from
// where the hand really moves.
struct View {
    const char* caption;
    Matrix projection; // orthographic, depth 0.5 at the origin
    // Where a point of the palm space lands in the panel, as fractions.
    float rightOf[3];
    // Element i tells how far one step along palm axis i goes up in the panel; rightOf does the
    // same to the right.
    float upOf[3];
};

View Views(int which) {
    // The half width follows from the panel's shape, 0.22 * 400 / 284 or about 0.31 m, so that a
    // metre covers as many pixels across as up and the hand is not stretched.
    const float hx = kHalfHeight * kPanelWidth / kPanelHeight, hy = kHalfHeight;
    switch (which) {
    case 0:
        // Depth is 0.5 - 0.5 * z, so the viewer looks from +Z and points with a larger z hide
        // those behind them. The other two views do the same with x and y.
        return {"front: X right, Y up",
                Matrix{{1 / hx, 0, 0, 0, 0, 1 / hy, 0, 0, 0, 0, -0.5f, 0.5f, 0, 0, 0, 1}},
                {1, 0, 0},
                {0, 1, 0}};
    case 1:
        return {"right side: -Z right, Y up",
                Matrix{{0, 0, -1 / hx, 0, 0, 1 / hy, 0, 0, -0.5f, 0, 0, 0.5f, 0, 0, 0, 1}},
                {0, 0, -1},
                {0, 1, 0}};
    default:
        return {"above: X right, -Z up",
                Matrix{{1 / hx, 0, 0, 0, 0, 0, -1 / hy, 0, 0, -0.5f, 0, 0.5f, 0, 0, 0, 1}},
                {1, 0, 0},
                {0, 0, -1}};
    }
}

// The settings part of the DLL's last settings line ("scale=... angle=...").
std::string LastSettingsLine(const SimProcess& process) {
    std::ifstream log(std::filesystem::path(process.workFolder + L"\\TovarraVRHands.log"),
                      std::ios::binary);
    std::string line;
    std::string last = "(the DLL logged no settings)";
    while (std::getline(log, line)) {
        // The log is opened in binary mode, so the carriage return of each line end is still there
        // and would otherwise end up in the text.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        for (const char* lead : {"Vesk hand renderer initialized. ", "Vesk hand settings reloaded. "}) {
            if (line.rfind(lead, 0) == 0) {
                // The search goes on after a match, so a reload's line replaces the one from the
                // start and the sheet shows the values in force last.
                last = line.substr(std::string(lead).size());
            }
        }
    }
    return last;
}

// The logged values, in the order of the settings line.
struct LoggedSettings {
    bool read = false;
    // These have no starting value and a line that fits only in part fills only some of them, so
    // they may be used only when read is true.
    float scale, offset[3], rotate[3], thumb[3], angle;
};

LoggedSettings ParseSettings(const std::string& line) {
    LoggedSettings v;
    // Eleven values have to be read: the scale, three each for offset, turn and thumb, and the
    // angle. A line with fewer, or with other wording between them, leaves read false.
    v.read = std::sscanf(line.c_str(),
                         "scale=%f offset=(%f, %f, %f) rotation=(%f, %f, %f) thumb=(%f, %f, %f) "
                         "angle=%f",
                         &v.scale, &v.offset[0], &v.offset[1], &v.offset[2], &v.rotate[0],
                         &v.rotate[1], &v.rotate[2], &v.thumb[0], &v.thumb[1], &v.thumb[2],
                         &v.angle) == 11;
    return v;
}

// The logged values under the INI's key names.
std::string AsIniKeys(const std::string& line, const LoggedSettings& v) {
    // A line that could not be parsed is shown as it was logged. It holds no line break, so
    // WritePlacementSheet writes it as one line and leaves out the thumb line.
    if (!v.read) {
        return line;
    }
    char text[400];
    // The log has the scale as a factor and the INI as a percentage: 0.85 shows as
    // ScalePercent=85. The line break before ThumbOffsetX is where the caller splits the text.
    std::snprintf(text, sizeof text,
                  "ScalePercent=%.0f  OffsetX=%.4f  OffsetY=%.4f  OffsetZ=%.4f  RotateX=%.2f  "
                  "RotateY=%.2f  RotateZ=%.2f\nThumbOffsetX=%.4f  ThumbOffsetY=%.4f  "
                  "ThumbOffsetZ=%.4f  ThumbAngleOffset=%.1f",
                  v.scale * 100, v.offset[0], v.offset[1], v.offset[2], v.rotate[0], v.rotate[1],
                  v.rotate[2], v.thumb[0], v.thumb[1], v.thumb[2], v.angle);
    return text;
}

using Vector = std::array<float, 3>;

float Dot(const Vector& a, const Vector& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The turns as the DLL composes them: a mesh direction d goes to Rx·Ry·Rz·d.
Vector Turn(const LoggedSettings& v, Vector d, int firstTurn) {
    const float radians = 3.1415927f / 180.0f;
    // firstTurn is the axis whose turn acts first, and the loop goes down from there to X. With 2
    // all three turns act, with 1 the turn about Z is left out, and with 0 only the one about X is
    // left.
    for (int axis = firstTurn; axis >= 0; --axis) { // Z (2), then Y (1), then X (0)
        const float c = std::cos(v.rotate[axis] * radians), s = std::sin(v.rotate[axis] * radians);
        // For axis 2 this gives i = 0 and j = 1, so a turn of 90 degrees takes X (1, 0, 0) to Y
        // (0, 1, 0). For axis 1 it gives Z and X in that order, which keeps the sense of the turn
        // the same for all three axes.
        const int i = (axis + 1) % 3, j = (axis + 2) % 3; // the plane the turn moves in
        const float a = d[size_t(i)], b = d[size_t(j)];
        d[size_t(i)] = c * a - s * b;
        d[size_t(j)] = s * a + c * b;
    }
    return d;
}

// The keyboard key of each direction, as the DLL's placement keys have them.
const char* const kOffsetKeys[3] = {"Home", "PageUp", "Insert"};
const char* const kTurnKeys[3] = {"RCtrl+Home", "RCtrl+PageUp", "RCtrl+Insert"};

struct Panel {
    const View& view;
    Box bounds;
    // Shared by all panels of the sheet, so that a new label can keep clear of those placed before
    // it.
    LabelSpace& space;
    SheetCanvas& canvas;
    bool keysOn;
};

void Label(Panel& panel, Box wanted, const std::string& text, const uint8_t* color) {
    bool found = false;
    const Box box = TakeLabelBox(panel.space, panel.canvas, wanted, panel.bounds, 90, found);
    WriteText(panel.canvas.rgba, panel.canvas.width, panel.canvas.height, box.x, box.y, text,
              color, 2);
}

// The arrows of one panel: the direction in which each offset key moves the
// hand (5 cm long), and around the centre the turns whose axis points at or
// away from the viewer, each named by its INI key (and its keyboard key when
// the placement keys are on). The arrows are drawn first, then the labels go
// where they cover neither the hand, nor an arrow, nor another label.
void DrawKeyArrows(Panel& panel, const LoggedSettings& v, float pixelsPerMetre) {
    const uint8_t offsetColor[3] = {255, 160, 60}, turnColor[3] = {90, 220, 230};
    const Box& b = panel.bounds;
    const Point centre{b.x + b.width / 2.0f, b.y + b.height / 2.0f};
    const View& view = panel.view;
    const Vector right{view.rightOf[0], view.rightOf[1], view.rightOf[2]};
    const Vector up{view.upOf[0], view.upOf[1], view.upOf[2]};
    // The cross product of right and up points out of the panel at the viewer. In the front view
    // (1, 0, 0) and (0, 1, 0) give (0, 0, 1), so +Z comes towards the reader.
    const Vector towards{right[1] * up[2] - right[2] * up[1], right[2] * up[0] - right[0] * up[2],
                         right[0] * up[1] - right[1] * up[0]};
    const char* offsetNames[3] = {"OffsetX", "OffsetY", "OffsetZ"};
    const char* turnNames[3] = {"RotateX", "RotateY", "RotateZ"};
    auto name = [&](const char* key, const char* keyboard) {
        return std::string(key) + "+" + (panel.keysOn ? std::string(" ") + keyboard : "");
    };
    struct Pending {
        Box wanted;
        std::string text;
        const uint8_t* color;
    };
    std::vector<Pending> labels;
    for (int k = 0; k < 3; ++k) {
        Vector unit{0, 0, 0};
        unit[size_t(k)] = 1;
        // An offset moves the hand along axes that have been turned with it, so all three turns
        // apply. With RotateZ at 90 and the other turns at 0, a larger OffsetX moves the hand up
        // in the front view.
        const Vector d = Turn(v, unit, 2);
        const float length = 0.05f * pixelsPerMetre;
        // The height is subtracted because pixel rows count downwards.
        const Point tip{centre.x + length * Dot(d, right), centre.y - length * Dot(d, up)};
        // The direction has length 1, so less than 0.3 of it shows when it stands more than about
        // 72 degrees out of the panel. An arrow would be a mere stub then, so words in the lower
        // left corner tell which way it goes. For a hand without turns this is OffsetZ in the
        // front view.
        if (std::hypot(tip.x - centre.x, tip.y - centre.y) < 0.3f * length) {
            const std::string text = name(offsetNames[k], kOffsetKeys[k]) +
                                     (Dot(d, towards) > 0 ? ": at you" : ": away from you");
            labels.push_back({TextBox(b.x + 4, b.y + b.height - 22, text), text, offsetColor});
            continue;
        }
        DrawArrow(panel.canvas, centre, tip, offsetColor);
        const std::string text = name(offsetNames[k], kOffsetKeys[k]);
        Box wanted = TextBox(int(tip.x) + 6, int(tip.y) - 8, text);
        if (tip.x < centre.x) { // the label on the far side of the tip
            wanted.x = int(tip.x) - 6 - wanted.width;
        }
        labels.push_back({wanted, text, offsetColor});
    }
    // A turn's axis: RotateX turns last, about X; RotateY about X turned by
    // RotateX; RotateZ about Z turned by RotateY and RotateX.
    const Vector axes[3] = {{1, 0, 0}, Turn(v, {0, 1, 0}, 0), Turn(v, {0, 0, 1}, 1)};
    int rings = 0;
    for (int k = 0; k < 3; ++k) {
        const float facing = Dot(axes[k], towards);
        // Below 0.7 the axis is more than about 45 degrees off the line of sight, and a flat arc
        // would give a poor picture of the turn.
        if (std::fabs(facing) < 0.7f) {
            continue;
        }
        // A positive turn is counter-clockwise seen from where its axis points.
        const Point end = DrawArcArrow(panel.canvas, centre, 62.0f + 16.0f * rings++, 200.0f,
                                       facing > 0 ? 100.0f : -100.0f, turnColor);
        const std::string text = name(turnNames[k], kTurnKeys[k]);
        labels.push_back({TextBox(int(end.x) + 6, int(end.y) - 6, text), text, turnColor});
    }
    for (const Pending& label : labels) {
        Label(panel, label.wanted, label.text, label.color);
    }
}

// The settings that can put a hand outside its panels, named with the text
// the INI gives them and what the DLL reads.
std::string OutOfSightCause(const SimProcess& process, const LoggedSettings& v) {
    const std::wstring ini = process.workFolder + L"\\TovarraVRHands.ini";
    // Puts the INI's text beside the value from the log, so that a text the DLL reads as another
    // number stands out. A key that is missing or empty shows as (default).
    auto named = [&](const wchar_t* key, double read) {
        wchar_t text[64] = {};
        GetPrivateProfileStringW(L"Hands", key, L"", text, 64, ini.c_str());
        char value[48];
        std::snprintf(value, sizeof value, "%g", read);
        return Narrow(key) + "=" + (text[0] != 0 ? Narrow(text) : std::string("(default)")) +
               " reads " + value;
    };
    std::string causes;
    auto add = [&](const std::string& cause) { causes += (causes.empty() ? "" : ", ") + cause; };
    const wchar_t* offsets[3] = {L"OffsetX", L"OffsetY", L"OffsetZ"};
    const wchar_t* turns[3] = {L"RotateX", L"RotateY", L"RotateZ"};
    for (int k = 0; k < 3; ++k) {
        // The test for finite values is needed on its own, because every comparison with a NaN is
        // false and the limit would let it pass. The limit of 0.2 m lies just inside the 0.22 m
        // shown above and below the centre.
        if (!std::isfinite(v.offset[k]) || std::fabs(v.offset[k]) > 0.2f) {
            add(named(offsets[k], v.offset[k]));
        }
        if (!std::isfinite(v.rotate[k])) {
            add(named(turns[k], v.rotate[k]));
        }
    }
    // Here the scale is still a factor, so the upper limit of 4 stands for 400 percent.
    if (!std::isfinite(v.scale) || v.scale <= 0.0f || v.scale > 4.0f) {
        add(named(L"ScalePercent", v.scale * 100));
    }
    return causes.empty() ? "none of the placement keys is far out; see the DLL's log" : causes;
}

// Pixels of a rectangle that differ from the background.
int DrawnPixels(const std::vector<uint8_t>& rgba, int width, const Box& box,
                const uint8_t background[3]) {
    int count = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) {
            const uint8_t* pixel = &rgba[(size_t(y) * width + x) * 4];
            // The differences of the three channels are added up and have to exceed 6: a pixel
            // that is off by 2 in each still counts as background.
            count += std::abs(pixel[0] - background[0]) + std::abs(pixel[1] - background[1]) +
                                 std::abs(pixel[2] - background[2]) >
                             6
                         ? 1
                         : 0;
        }
    }
    return count;
}

} // namespace

bool WritePlacementSheet(Scene& scene, SimProcess& process, const std::wstring& path,
                         std::vector<std::string>& notes) {
    CoreObject core;
    PlaceCoreContext(core, scene.context);
    ClearFrame(scene);
    const Matrix palm = SheetPalm();
    // Panels lie 20 pixels apart across and touch each other downwards: the second column starts
    // at 20 + 420 = 440 and the second row at 144 + 284 = 428.
    auto panelBox = [](int row, int column) {
        return Box{20 + column * (kPanelWidth + 20), kTop + row * kPanelHeight, kPanelWidth,
                   kPanelHeight};
    };
    auto setPanel = [&](int row, int column) {
        const Box b = panelBox(row, column);
        SetViewport(scene, float(b.x), float(b.y), float(b.width), float(b.height));
    };
    bool drew = true;
    // The hands alone first: what they cover tells whether they are in sight.
    for (int row = 0; row < 2; ++row) {
        const bool left = row == 0;
        for (int column = 0; column < 3; ++column) {
            setPanel(row, column);
            scene.context->IASetIndexBuffer(scene.boxIndices, DXGI_FORMAT_R16_UINT, 0);
            void* hand = core.bytes + (left ? kLeftHandObjectOffset : kRightHandObjectOffset);
            // One failed draw of the six is enough to make drew false for good, while the
            // remaining ones still take place.
            drew = process.renderRealHand(&core, palm.m, Views(column).projection.m,
                                          reinterpret_cast<uintptr_t>(&scene), hand) &&
                   drew;
        }
    }
    // This copy has to be taken before the outlines and axes are drawn, since their pixels would
    // count as hand and one out of sight would go unnoticed.
    const std::vector<uint8_t> handsOnly = ReadFrame(scene);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            setPanel(row, column);
            // Clearing the depth before each overlay lets the outline show through the hand, and
            // the axes through both. The colours stay as they are.
            scene.context->ClearDepthStencilView(scene.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
            OutlinePlaceholderHand(scene, palm, Views(column).projection);
            scene.context->ClearDepthStencilView(scene.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
            DrawAxes(scene, Views(column).projection);
        }
    }
    std::vector<uint8_t> frame = ReadFrame(scene);
    SheetCanvas canvas{frame, int(scene.width), int(scene.height)};
    uint8_t background[3];
    std::memcpy(background, frame.data(), 3); // the top left corner is never drawn on
    // 284 pixels for 0.44 m make about 645 pixels a metre, so a grid step of 1 cm is about 6.5
    // pixels and a 5 cm arrow about 32.
    const float pixelsPerMetre = kPanelHeight / (2 * kHalfHeight);
    const std::string logged = LastSettingsLine(process);
    const LoggedSettings settings = ParseSettings(logged);
    const bool keysOn = GameIniHasPlacementKeys(process);

    const uint8_t white[3] = {235, 235, 235}, grey[3] = {170, 175, 185}, yellow[3] = {255, 230, 25};
    const uint8_t red[3] = {255, 90, 90}, thumbColor[3] = {150, 230, 120};
    const uint8_t axisColors[3][3] = {{242, 51, 51}, {51, 230, 51}, {77, 128, 255}};
    auto write = [&](int x, int y, const std::string& text, const uint8_t* color) {
        WriteText(frame, scene.width, scene.height, x, y, text, color, 2);
    };
    write(20, 4, "TovarraVRHands placement sheet: the hands as the DLL draws them on a palm",
          white);
    const std::string keys = AsIniKeys(logged, settings);
    const size_t split = keys.find('\n');
    write(20, 26, keys.substr(0, split), yellow);
    if (split != std::string::npos) {
        write(20, 48, keys.substr(split + 1), thumbColor);
    }
    write(20, 72, "Yellow box: the VR core's hand. Axes 10 cm: X red, Y green, Z blue. Grid 1 cm.",
          grey);
    write(20, 94,
          std::string("Orange: where a larger offset moves the hand. Cyan: how a larger turn "
                      "turns it.") +
              (keysOn ? " Keys: with PlacementKeys on." : ""),
          grey);
    write(20, 116,
          "Thumb keys: Right/Left ThumbOffsetX+/-, Up/Down ThumbOffsetY+/-, +/- ThumbOffsetZ+/-, "
          "0 all to 0",
          thumbColor);
    LabelSpace space;
    space.freeColors = {{background[0], background[1], background[2]},
                        {52, 57, 68},
                        {78, 84, 98}};
    for (int row = 0; row < 2; ++row) {
        int handPixels = 0;
        for (int column = 0; column < 3; ++column) {
            const View view = Views(column);
            const Box b = panelBox(row, column);
            // Counted in the copy with the hands alone, because frame holds the overlays too and
            // gets grid and labels in this same loop.
            handPixels += DrawnPixels(handsOnly, int(scene.width), b, background);
            DrawGrid(canvas, b.x, b.y, b.width, b.height,
                     {b.x + b.width / 2.0f, b.y + b.height / 2.0f}, 0.01f * pixelsPerMetre,
                     background);
            Panel panel{view, b, space, canvas, keysOn};
            Label(panel, TextBox(b.x + 4, b.y + 4, std::string(row == 0 ? "LEFT, " : "RIGHT, ") + view.caption),
                  std::string(row == 0 ? "LEFT, " : "RIGHT, ") + view.caption, grey);
            // The axis names beside the axes' ends.
            const float hx = kHalfHeight * kPanelWidth / kPanelHeight;
            for (int axis = 0; axis < 3; ++axis) {
                // 0.11 m is just past the end of the 10 cm axes, so the letter stands beside the
                // tip.
                float right = 0.11f * view.rightOf[axis], up = 0.11f * view.upOf[axis];
                if (right == 0 && up == 0) {
                    continue; // pointing at the viewer
                }
                // Turns metres from the centre into pixels from the panel's left edge. For X in
                // the front view, 0.11 / 0.31 is about 0.355, and (0.355 + 1) * 0.5 * 400 gives
                // about 271.
                int x = b.x + int((right / hx + 1) * 0.5f * kPanelWidth) + 2;
                int y = b.y + int((1 - up / kHalfHeight) * 0.5f * kPanelHeight) - 8;
                Label(panel, TextBox(x, y, std::string(1, char('X' + axis))),
                      std::string(1, char('X' + axis)), axisColors[axis]);
            }
            if (settings.read) {
                DrawKeyArrows(panel, settings, pixelsPerMetre);
            }
        }
        // The sum over all three views counts, so a hand that shows clearly in just one of them
        // raises no note.
        if (handPixels < 30) {
            const std::string note = std::string(row == 0 ? "The left" : "The right") +
                                     " hand lies outside its panels: " +
                                     (settings.read ? OutOfSightCause(process, settings)
                                                    : "the DLL logged no settings");
            notes.push_back(note);
            const Box b = panelBox(row, 0);
            Box wanted = TextBox(b.x + 8, b.y + b.height / 2 + 40, note);
            // The note may be placed anywhere in the hand's row: three panels of 400 pixels and
            // the two gaps of 20 between them.
            Box all{b.x, b.y, 3 * kPanelWidth + 40, kPanelHeight};
            bool found = false;
            const Box box = TakeLabelBox(space, canvas, wanted, all, 100, found);
            write(box.x, box.y, note, red);
        }
    }
    // No file is written when a hand failed to draw, but notes can have been filled by then.
    return drew && WritePng(path, scene.width, scene.height, frame);
}
