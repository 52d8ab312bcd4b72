#include "placement_sheet.h"

#include "png_file.h"
#include "sheet_text.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// The placeholder's size at the origin, unturned: the DLL divides it out.
Matrix SheetPalm() {
    return Scaling(0.085f, 0.025f, 0.1f);
}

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
    std::ifstream log(std::filesystem::path(process.workFolder + L"\\TovarraVRHands.log"),
                      std::ios::binary);
    std::string line;
    std::string last = "(the DLL logged no settings)";
    while (std::getline(log, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        for (const char* lead : {"Vesk hand renderer initialized. ", "Vesk hand settings reloaded. "}) {
            if (line.rfind(lead, 0) == 0) {
                last = line.substr(std::string(lead).size());
            }
        }
    }
    return last;
}

// The logged values under the INI's key names.
std::string AsIniKeys(const std::string& line) {
    float v[11];
    if (std::sscanf(line.c_str(),
                    "scale=%f offset=(%f, %f, %f) rotation=(%f, %f, %f) thumb=(%f, %f, %f) "
                    "angle=%f",
                    &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                    &v[10]) != 11) {
        return line;
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "ScalePercent=%.0f  OffsetX=%.4f  OffsetY=%.4f  OffsetZ=%.4f  RotateX=%.2f  "
                  "RotateY=%.2f  RotateZ=%.2f\nThumbOffsetX=%.4f  ThumbOffsetY=%.4f  "
                  "ThumbOffsetZ=%.4f  ThumbAngleOffset=%.1f",
                  v[0] * 100, v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]);
    return text;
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
            drew = process.renderRealHand(&core, palm.m, view.projection.m,
                                          reinterpret_cast<uintptr_t>(&scene), hand) &&
                   drew;
            scene.context->ClearDepthStencilView(scene.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
            OutlinePlaceholderHand(scene, palm, view.projection);
            scene.context->ClearDepthStencilView(scene.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
            DrawAxes(scene, view.projection);
        }
    }
    std::vector<uint8_t> frame = ReadFrame(scene);

    const uint8_t white[3] = {235, 235, 235}, grey[3] = {170, 175, 185}, yellow[3] = {255, 230, 25};
    const uint8_t axisColors[3][3] = {{242, 51, 51}, {51, 230, 51}, {77, 128, 255}};
    auto write = [&](int x, int y, const std::string& text, const uint8_t* color, int scale = 2) {
        WriteText(frame, scene.width, scene.height, x, y, text, color, scale);
    };
    write(20, 10, "TovarraVRHands placement sheet: the hands as the DLL draws them on a palm at "
                  "the origin",
          white);
    write(20, 32, AsIniKeys(LastSettingsLine(process)), yellow);
    write(20, 76,
          "Yellow box: the VR core's own placeholder hand. Axes of the palm, 0.1 long: X red, "
          "Y green, Z blue.",
          grey);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            const View view = Views(column);
            const int x0 = 20 + column * (kPanelWidth + 20), y0 = kTop + row * kPanelHeight;
            write(x0 + 4, y0 + 4, std::string(row == 0 ? "left hand " : "right hand ") + view.caption,
                  grey, 1);
            // The axis names at the axes' ends.
            const float hx = kHalfHeight * kPanelWidth / kPanelHeight;
            for (int axis = 0; axis < 3; ++axis) {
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
    return drew && WritePng(path, scene.width, scene.height, frame);
}
