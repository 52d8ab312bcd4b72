/*
 * Draws six panels, left hand above right hand and three views across, and labels them with the
 * settings the DLL logged last. The GPU part comes first: the DLL's hand, the box outline and the
 * axes go into one frame through orthographic matrices. The frame is then read back, and the grid,
 * arrows and text are painted on its bytes before it is written as a PNG. View ties the two parts
 * together: its direction vectors must agree with its matrix, or labels and arrows would not match
 * the picture.
 */
#include "placement_sheet.h"

#include "png_file.h"
#include "sheet_drawing.h"
#include "sheet_text.h"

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
    // Has to be the same scale as in PalmTransform, or the hand would come out at another size
    // here than in the pictures.
    return Scaling(0.085f, 0.025f, 0.1f);
}

// A panel shows 0.44 m over 300 pixels, about 682 pixels a metre. The last panel ends at x = 1260
// and y = 710, so the scene must be at least that large to show them whole.
constexpr float kHalfHeight = 0.22f; // metres shown above and below the centre
constexpr int kPanelWidth = 400;
constexpr int kPanelHeight = 300;
constexpr int kTop = 110;

struct View {
    const char* caption;
    Matrix projection; // orthographic, depth 0.5 at the origin
    // Where a point of the palm space lands in the panel, as fractions.
    float rightOf[3];
    float upOf[3];
};

View Views(int which) {
    // The half width follows the panel's shape, 0.22 * 400 / 300 = 0.293 m, so that a metre is
    // equally long both ways.
    const float hx = kHalfHeight * kPanelWidth / kPanelHeight, hy = kHalfHeight;
    switch (which) {
    case 0:
        return {"from the front (looking along -Z): X right, Y up",
                Matrix{{1 / hx, 0, 0, 0, 0, 1 / hy, 0, 0, 0, 0, -0.5f, 0.5f, 0, 0, 0, 1}},
                {1, 0, 0},
                {0, 1, 0}};
    case 1:
        return {"from the right side (looking along -X): -Z right, Y up",
                Matrix{{0, 0, -1 / hx, 0, 0, 1 / hy, 0, 0, -0.5f, 0, 0, 0.5f, 0, 0, 0, 1}},
                {0, 0, -1},
                {0, 1, 0}};
    default:
        return {"from above (looking down -Y): X right, -Z up",
                Matrix{{1 / hx, 0, 0, 0, 0, 0, -1 / hy, 0, 0, -0.5f, 0, 0.5f, 0, 0, 0, 1}},
                {1, 0, 0},
                {0, 0, -1}};
    }
}

// The settings part of the DLL's last settings line ("scale=... angle=...").
std::string LastSettingsLine(const SimProcess& process) {
    // A log that cannot be opened yields no lines, so the fallback text is returned; it does not
    // parse, and the sheet then has no arrows.
    std::ifstream log(std::filesystem::path(process.workFolder + L"\\TovarraVRHands.log"),
                      std::ios::binary);
    std::string line;
    std::string last = "(the DLL logged no settings)";
    while (std::getline(log, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        for (const char* lead : {"Vesk hand renderer initialized. ", "Vesk hand settings reloaded. "}) {
            // True just when the line starts with the lead. Later matches overwrite earlier ones,
            // so the last settings win.
            if (line.rfind(lead, 0) == 0) {
                last = line.substr(std::string(lead).size());
            }
        }
    }
    return last;
}

// The logged values, in the order of the settings line.
struct LoggedSettings {
    bool read = false;
    float scale, offset[3], rotate[3], thumb[3], angle;
};

LoggedSettings ParseSettings(const std::string& line) {
    LoggedSettings v;
    // Eleven values are one scale, three threes and one angle. A line that breaks off early leaves
    // read false and some numbers unset, so check read before using them.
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
    // A line that did not parse is shown as it was logged.
    if (!v.read) {
        return line;
    }
    char text[400];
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
    for (int axis = firstTurn; axis >= 0; --axis) { // Z (2), then Y (1), then X (0)
        const float c = std::cos(v.rotate[axis] * radians), s = std::sin(v.rotate[axis] * radians);
        const int i = (axis + 1) % 3, j = (axis + 2) % 3; // the plane the turn moves in
        // Both old values are kept first, as the second line needs the one that the first line
        // overwrites.
        const float a = d[size_t(i)], b = d[size_t(j)];
        d[size_t(i)] = c * a - s * b;
        d[size_t(j)] = s * a + c * b;
    }
    return d;
}

// The arrows of one panel: the direction in which each offset key moves the
// hand (5 cm long), and around the centre the turns whose axis points at or
// away from the viewer, each named by its key and its value now.
void DrawKeyArrows(SheetCanvas& canvas, const View& view, const LoggedSettings& v, int x0, int y0,
                   float pixelsPerMetre) {
    const uint8_t offsetColor[3] = {255, 160, 60}, turnColor[3] = {90, 220, 230};
    const Point centre{x0 + kPanelWidth / 2.0f, y0 + kPanelHeight / 2.0f};
    const Vector right{view.rightOf[0], view.rightOf[1], view.rightOf[2]};
    const Vector up{view.upOf[0], view.upOf[1], view.upOf[2]};
    // The cross product of right and up points out of the panel: +Z from the front, +X from the
    // side, +Y from above.
    const Vector towards{right[1] * up[2] - right[2] * up[1], right[2] * up[0] - right[0] * up[2],
                         right[0] * up[1] - right[1] * up[0]};
    const char* offsetNames[3] = {"OffsetX", "OffsetY", "OffsetZ"};
    const char* turnNames[3] = {"RotateX", "RotateY", "RotateZ"};
    char label[96];
    int notes = 0;
    // Labels go where they meet no earlier one of the panel, moved down if need be.
    std::vector<std::array<int, 3>> placed; // x, y, width
    // Writes whatever label holds at the call, so fill label first. Characters count as 6 pixels
    // wide. A clash moves the text to 11 pixels below the label it met, for example from y = 105
    // to 111 under one at 100, and the scan runs again because the new place may meet another
    // label. As y only grows, the loop ends.
    auto put = [&](int x, int y, const uint8_t* color) {
        const int width = int(std::strlen(label)) * 6;
        for (bool moved = true; moved;) {
            moved = false;
            for (const auto& [px, py, pw] : placed) {
                if (std::abs(py - y) < 11 && x < px + pw && px < x + width) {
                    y = py + 11;
                    moved = true;
                }
            }
        }
        placed.push_back({x, y, width});
        WriteText(canvas.rgba, canvas.width, canvas.height, x, y, label, color, 1);
    };
    for (int k = 0; k < 3; ++k) {
        Vector unit{0, 0, 0};
        unit[size_t(k)] = 1;
        // The whole turn is applied, so the arrows follow the axes of the turned hand, not those
        // of the palm.
        const Vector d = Turn(v, unit, 2);
        const float length = 0.05f * pixelsPerMetre;
        // Pixel rows grow downwards, hence the minus for up.
        const Point tip{centre.x + length * Dot(d, right), centre.y - length * Dot(d, up)};
        // An arrow points almost along the line of sight when less than 0.3 of its 34 pixels
        // remains. It is replaced by a note, and the notes stack upwards from the panel's bottom
        // edge.
        if (std::hypot(tip.x - centre.x, tip.y - centre.y) < 0.3f * length) {
            std::snprintf(label, sizeof label, "%s+ points %s you (now %.4f)", offsetNames[k],
                          Dot(d, towards) > 0 ? "at" : "away from", v.offset[k]);
            WriteText(canvas.rgba, canvas.width, canvas.height, x0 + 4,
                      y0 + kPanelHeight - 14 - 12 * notes++, label, offsetColor, 1);
            continue;
        }
        DrawArrow(canvas, centre, tip, offsetColor);
        std::snprintf(label, sizeof label, "%s+ (now %.4f)", offsetNames[k], v.offset[k]);
        put(int(tip.x) + 4, int(tip.y) - 4, offsetColor);
    }
    // A turn's axis: RotateX turns last, about X; RotateY about X turned by
    // RotateX; RotateZ about Z turned by RotateY and RotateX.
    const Vector axes[3] = {{1, 0, 0}, Turn(v, {0, 1, 0}, 0), Turn(v, {0, 0, 1}, 1)};
    int rings = 0;
    for (int k = 0; k < 3; ++k) {
        const float facing = Dot(axes[k], towards);
        // Leaves out axes more than about 45 degrees off the line of sight, whose turn would not
        // look like a circle here. With no turns set, each panel keeps one ring: RotateZ in front,
        // RotateX from the side, RotateY from above.
        if (std::fabs(facing) < 0.7f) {
            continue;
        }
        // A positive turn is counter-clockwise seen from where its axis points.
        const Point end = DrawArcArrow(canvas, centre, 62.0f + 16.0f * rings++, 200.0f,
                                       facing > 0 ? 100.0f : -100.0f, turnColor);
        std::snprintf(label, sizeof label, "%s+ (now %.2f)", turnNames[k], v.rotate[k]);
        put(int(end.x) + 6, int(end.y) - 2, turnColor);
    }
}

} // namespace

bool WritePlacementSheet(Scene& scene, SimProcess& process, const std::wstring& path) {
    CoreObject core;
    PlaceCoreContext(core, scene.context);
    ClearFrame(scene);
    const Matrix palm = SheetPalm();
    bool drew = true;
    for (int row = 0; row < 2; ++row) {
        const bool left = row == 0;
        for (int column = 0; column < 3; ++column) {
            const View view = Views(column);
            SetViewport(scene, 20.0f + column * (kPanelWidth + 20), float(kTop + row * kPanelHeight),
                        kPanelWidth, kPanelHeight);
            scene.context->IASetIndexBuffer(scene.boxIndices, DXGI_FORMAT_R16_UINT, 0);
            void* hand = core.bytes + (left ? kLeftHandObjectOffset : kRightHandObjectOffset);
            // The call comes before && so that the other panels are still drawn after a failure.
            drew = process.renderRealHand(&core, palm.m, view.projection.m,
                                          reinterpret_cast<uintptr_t>(&scene), hand) &&
                   drew;
            // The outline still tests depth, so without this clear the hand would hide parts of
            // the box. The second clear does the same for the axes. Neither touches the colours.
            scene.context->ClearDepthStencilView(scene.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
            OutlinePlaceholderHand(scene, palm, view.projection);
            scene.context->ClearDepthStencilView(scene.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
            DrawAxes(scene, view.projection);
        }
    }
    // From here on the GPU is done and the drawing goes on in these bytes, so later items lie on
    // top.
    std::vector<uint8_t> frame = ReadFrame(scene);
    SheetCanvas canvas{frame, int(scene.width), int(scene.height)};
    uint8_t background[3];
    std::memcpy(background, frame.data(), 3); // the top left corner is never drawn on
    const float pixelsPerMetre = kPanelHeight / (2 * kHalfHeight);
    // Read after the draws, so settings logged during them are found too.
    const std::string logged = LastSettingsLine(process);
    const LoggedSettings settings = ParseSettings(logged);

    const uint8_t white[3] = {235, 235, 235}, grey[3] = {170, 175, 185}, yellow[3] = {255, 230, 25};
    // The colours CreateGeometry gives the axes, times 255: 0.95 becomes 242.
    const uint8_t axisColors[3][3] = {{242, 51, 51}, {51, 230, 51}, {77, 128, 255}};
    auto write = [&](int x, int y, const std::string& text, const uint8_t* color, int scale = 2) {
        WriteText(frame, scene.width, scene.height, x, y, text, color, scale);
    };
    write(20, 10, "TovarraVRHands placement sheet: the hands as the DLL draws them on a palm at "
                  "the origin",
          white);
    write(20, 32, AsIniKeys(logged, settings), yellow);
    write(20, 76,
          "Yellow box: the VR core's hand. Palm axes 10 cm: X red, Y green, Z blue. Grid: 1 cm "
          "(bright: 5 cm).",
          grey);
    write(20, 94,
          "Orange: where a larger offset key moves the hand. Cyan: which way a larger turn key "
          "turns it.",
          grey);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            const View view = Views(column);
            const int x0 = 20 + column * (kPanelWidth + 20), y0 = kTop + row * kPanelHeight;
            DrawGrid(canvas, x0, y0, kPanelWidth, kPanelHeight,
                     {x0 + kPanelWidth / 2.0f, y0 + kPanelHeight / 2.0f}, 0.01f * pixelsPerMetre,
                     background);
            if (settings.read) {
                DrawKeyArrows(canvas, view, settings, x0, y0, pixelsPerMetre);
            }
            write(x0 + 4, y0 + 4, std::string(row == 0 ? "left hand " : "right hand ") + view.caption,
                  grey, 1);
            // The axis names at the axes' ends.
            const float hx = kHalfHeight * kPanelWidth / kPanelHeight;
            for (int axis = 0; axis < 3; ++axis) {
                // One centimetre past the end of the 10 cm axes. X from the front lands about 275
                // pixels into the panel: (0.11 / 0.293 + 1) * 0.5 * 400.
                float right = 0.11f * view.rightOf[axis], up = 0.11f * view.upOf[axis];
                if (right == 0 && up == 0) {
                    continue; // pointing at the viewer
                }
                int x = x0 + int((right / hx + 1) * 0.5f * kPanelWidth);
                int y = y0 + int((1 - up / kHalfHeight) * 0.5f * kPanelHeight) - 6;
                write(x, y, std::string(1, char('X' + axis)), axisColors[axis]);
            }
        }
    }
    // One failed draw out of the six is enough for no file to be written.
    return drew && WritePng(path, scene.width, scene.height, frame);
}
