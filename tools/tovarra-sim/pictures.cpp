#include "pictures.h"

#include "png_file.h"
#include "synthetic_titles.h"

#include <cstdio>

namespace {

// Where the VR core holds the player's hands: in front of the chest, palms down,
// fingers forward. The box scale is the placeholder's size; the DLL divides it out.
Matrix PalmTransform(bool left) {
    float side = left ? -1.0f : 1.0f;
    Matrix place = Translation(0.13f * side, 1.16f, -0.36f);
    Matrix turn = Multiply(RotationY(-12.0f * side), RotationX(-10.0f));
    return Multiply(Multiply(place, turn), Scaling(0.085f, 0.025f, 0.1f));
}

void PressKey(WORD key, bool down) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) |
                       (key >= VK_LEFT && key <= VK_DOWN ? KEYEVENTF_EXTENDEDKEY : 0);
    SendInput(1, &input, sizeof input);
}

struct HandFrame {
    Scene& scene;
    SimProcess& process;
    CoreObject core;
};

void DrawRealHands(HandFrame& frame) {
    DrawRoom(frame.scene);
    for (bool left : {true, false}) {
        Matrix palm = PalmTransform(left);
        // The VR core has its own index buffer bound when it hands the draw over.
        frame.scene.context->IASetIndexBuffer(frame.scene.boxIndices, DXGI_FORMAT_R16_UINT, 0);
        void* hand = frame.core.bytes + (left ? kLeftHandObjectOffset : kRightHandObjectOffset);
        frame.process.renderRealHand(&frame.core, palm.m, frame.scene.viewProjection.m,
                                     reinterpret_cast<uintptr_t>(&frame.scene), hand);
    }
}

// One new press of the key: the DLL sees it on the next left-hand draw.
void Tap(HandFrame& frame, WORD key) {
    PressKey(key, true);
    DrawRealHands(frame);
    PressKey(key, false);
    DrawRealHands(frame);
}

} // namespace

std::vector<std::wstring> RenderHandPictures(Scene& scene, SimProcess& process,
                                             const std::wstring& pictureFolder) {
    const TitleRow& row = RowOf(Title::TovarraII);
    *ImageAt<uint8_t>(process.core, row.firstPersonFlagRva) = 1;
    *ImageAt<void*>(process.core, HandDrawSlotRva(Title::TovarraII)) =
        reinterpret_cast<void*>(&NativeHandDraw);

    HandFrame frame{scene, process, {}};
    PlaceCoreContext(frame.core, scene.context);
    std::vector<std::wstring> written;
    auto save = [&](const wchar_t* name) {
        std::wstring path = pictureFolder + L"\\" + name;
        if (WritePng(path, scene.width, scene.height, ReadFrame(scene))) {
            written.push_back(path);
        }
    };

    DrawRoom(scene);
    DrawPlaceholderHand(scene, frame.core, PalmTransform(true));
    DrawPlaceholderHand(scene, frame.core, PalmTransform(false));
    save(L"1-vr-core-hands.png");

    DrawRealHands(frame);
    save(L"2-real-hands.png");
    OutlinePlaceholderHand(scene, PalmTransform(true));
    OutlinePlaceholderHand(scene, PalmTransform(false));
    save(L"3-real-hands-in-the-vr-core-hands-place.png");

    for (int step = 0; step < 8; ++step) {
        Tap(frame, VK_RIGHT);
    }
    save(L"4-thumb-out.png");
    for (int step = 0; step < 10; ++step) {
        Tap(frame, VK_UP);
    }
    save(L"5-thumb-out-and-up.png");
    Tap(frame, VK_NUMPAD0);
    save(L"6-thumb-back-at-rest.png");
    return written;
}
