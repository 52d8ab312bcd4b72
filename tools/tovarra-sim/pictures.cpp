/*
 * Renders the stills by playing the VR core's part: it fills in the core's image and object, calls
 * the DLL's draw for each hand with a palm and a view matrix, and reads the frame back into PNG
 * files. Simulated key presses are held across at least one drawn frame, so that the DLL can
 * notice them. With key presses the pose carries over from one picture to the next, so the order
 * of the steps matters.
 */
#include "pictures.h"

#include "placement_sheet.h"
#include "png_file.h"
#include "synthetic_titles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Where the VR core holds the player's hands: in front of the chest, palms down,
// fingers forward. The box scale is the placeholder's size; the DLL divides it out.
Matrix PalmTransform(bool left) {
    float side = left ? -1.0f : 1.0f;
    // The left hand mirrors the right: with side at -1 its palm lies at x = -0.13 and turns +12
    // degrees about Y, while height, distance and the tilt about X are the same for both.
    Matrix place = Translation(0.13f * side, 1.16f, -0.36f);
    Matrix turn = Multiply(RotationY(-12.0f * side), RotationX(-10.0f));
    // Matrices act on column vectors, so the rightmost works first: the box is scaled along its
    // own axes, then tilted, turned and at last moved. With the scaling further left, the turned
    // box would be skewed and the distances scaled as well.
    return Multiply(Multiply(place, turn), Scaling(0.085f, 0.025f, 0.1f));
}

// These keys share their scan code with a key of the numeric keypad or, for right Ctrl, with left
// Ctrl. The extended flag tells them apart; without it Page Up could be taken for the keypad's 9.
bool IsExtendedKey(WORD key) {
    switch (key) {
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN: case VK_HOME: case VK_END:
    case VK_PRIOR: case VK_NEXT: case VK_INSERT: case VK_DELETE: case VK_RCONTROL:
        return true;
    default:
        return false;
    }
}

// The press goes into the system's input and not to one window, and a key sent down stays down
// until its release is sent. Each call with down set therefore needs a later one without it.
void PressKey(WORD key, bool down) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = WORD(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (IsExtendedKey(key) ? KEYEVENTF_EXTENDEDKEY : 0);
    SendInput(1, &input, sizeof input);
}

struct HandFrame {
    Scene& scene;
    SimProcess& process;
    CoreObject core;
};

// Whether the DLL drew both hands.
bool DrawRealHands(HandFrame& frame) {
    DrawRoom(frame.scene);
    bool drew = true;
    for (bool left : {true, false}) {
        Matrix palm = PalmTransform(left);
        // The VR core has its own index buffer bound when it hands the draw over.
        frame.scene.context->IASetIndexBuffer(frame.scene.boxIndices, DXGI_FORMAT_R16_UINT, 0);
        void* hand = frame.core.bytes + (left ? kLeftHandObjectOffset : kRightHandObjectOffset);
        // The call stands before "&& drew" so that the right hand is still drawn when the left one
        // failed; the other way round it would be skipped.
        drew = frame.process.renderRealHand(&frame.core, palm.m, frame.scene.viewProjection.m,
                                            reinterpret_cast<uintptr_t>(&frame.scene), hand) &&
               drew;
    }
    return drew;
}

// One new press of the key: the DLL sees it on the next left-hand draw.
void Tap(HandFrame& frame, WORD key) {
    PressKey(key, true);
    DrawRealHands(frame);
    PressKey(key, false);
    // A frame with the key up lets the DLL see the release, so that the next Tap counts as a new
    // press and not as the same key still held.
    DrawRealHands(frame);
}

// How many lines of the DLL's log start with lead.
int CountLogLines(const SimProcess& process, const char* lead) {
    // The log is read from its start at each call, and one that cannot be opened counts as 0
    // lines.
    std::ifstream log(std::filesystem::path(process.workFolder + L"\\TovarraVRHands.log"),
                      std::ios::binary);
    int count = 0;
    for (std::string line; std::getline(log, line);) {
        count += line.rfind(lead, 0) == 0 ? 1 : 0;
    }
    return count;
}

// One new press of a placement key. The DLL's worker looks at those keys every
// 5 ms, and a loaded machine can hold it back longer: the key stays down until
// the DLL shows the change (2 s at most), then up for some of its looks. A
// move or turn shows as its logged line; Pause logs nothing and shows in the
// drawn frame. The change is drawn from the next draw on.
void TapForWorker(HandFrame& frame, WORD key) {
    const char* lead = "Hand placement changed:";
    const bool logsChange = key != VK_PAUSE;
    const int before = CountLogLines(frame.process, lead);
    DrawRealHands(frame);
    // For Pause the frame just drawn is the baseline, and one differing byte in a later frame
    // counts as the change. For the other keys no frame is read back and the line count taken
    // above is the baseline.
    const std::vector<uint8_t> drawnBefore = logsChange ? std::vector<uint8_t>{} : ReadFrame(frame.scene);
    auto changed = [&] {
        return logsChange ? CountLogLines(frame.process, lead) != before
                          : ReadFrame(frame.scene) != drawnBefore;
    };
    PressKey(key, true);
    const ULONGLONG end = GetTickCount64() + 2000;
    // The body runs before the test, so at least one frame is drawn with the key down before the
    // log or the picture is compared. When the time runs out, the key is released and the run goes
    // on without an error.
    do {
        Sleep(10);
        DrawRealHands(frame);
    } while (GetTickCount64() < end && !changed());
    PressKey(key, false);
    // 30 ms span about six of the worker's 5 ms looks, enough for it to notice the release before
    // the next press.
    Sleep(30);
    DrawRealHands(frame);
}

struct Saver {
    Scene& scene;
    const std::wstring& folder;
    HandPictures& pictures;
    void operator()(const wchar_t* name) {
        std::wstring path = folder + L"\\" + name;
        // Saves whatever frame was drawn last. A picture that cannot be written is left out of the
        // list and does not stop the run.
        if (WritePng(path, scene.width, scene.height, ReadFrame(scene))) {
            pictures.written.push_back(path);
        }
    }
};

// Writes straight into the core's loaded image, so process.core has to be loaded already.
// RenderThumbPictures repeats this after each pose through the INI, before it draws again.
void PrepareCore(SimProcess& process) {
    const TitleRow& row = RowOf(Title::TovarraII);
    *ImageAt<uint8_t>(process.core, row.firstPersonFlagRva) = 1;
    *ImageAt<void*>(process.core, HandDrawSlotRva(Title::TovarraII)) =
        reinterpret_cast<void*>(&NativeHandDraw);
}

void RenderRealAndSheet(HandFrame& frame, const std::wstring& folder, HandPictures& pictures) {
    Saver save{frame.scene, folder, pictures};
    pictures.drew = DrawRealHands(frame);
    if (!pictures.drew) {
        return;
    }
    save(L"2-real-hands.png");
    // The outlines go on top of the frame just saved, so picture 3 is picture 2 with the
    // placeholder's edges added.
    OutlinePlaceholderHand(frame.scene, PalmTransform(true));
    OutlinePlaceholderHand(frame.scene, PalmTransform(false));
    save(L"3-real-hands-in-the-vr-core-hands-place.png");
    std::wstring sheet = folder + L"\\placement-sheet.png";
    std::vector<std::string> notes;
    // The sheet comes last because it clears the frame. Its notes are printed even when the sheet
    // itself could not be written.
    if (WritePlacementSheet(frame.scene, frame.process, sheet, notes)) {
        pictures.written.push_back(sheet);
    }
    for (const std::string& note : notes) {
        std::printf("      placement sheet: %s\n", note.c_str());
    }
    std::fflush(stdout);
}

} // namespace

bool DrawHandFrame(Scene& scene, SimProcess& process) {
    HandFrame frame{scene, process, {}};
    PlaceCoreContext(frame.core, scene.context);
    return DrawRealHands(frame);
}

HandPictures RenderPlacementPictures(Scene& scene, SimProcess& process,
                                     const std::wstring& folder) {
    PrepareCore(process);
    HandFrame frame{scene, process, {}};
    PlaceCoreContext(frame.core, scene.context);
    HandPictures pictures;
    RenderRealAndSheet(frame, folder, pictures);
    return pictures;
}

HandPictures RenderHandPictures(Scene& scene, SimProcess& process, const std::wstring& folder,
                                bool pressKeys, const AfterFrame& afterFrame,
                                const PoseThroughIni& poseThroughIni) {
    PrepareCore(process);
    HandFrame frame{scene, process, {}};
    PlaceCoreContext(frame.core, scene.context);
    HandPictures pictures;
    Saver save{scene, folder, pictures};

    DrawRoom(scene);
    DrawPlaceholderHand(scene, frame.core, PalmTransform(true));
    DrawPlaceholderHand(scene, frame.core, PalmTransform(false));
    save(L"1-vr-core-hands.png");

    RenderRealAndSheet(frame, folder, pictures);
    afterFrame();
    if (pictures.drew) {
        RenderThumbPictures(scene, process, folder, pressKeys, afterFrame, poseThroughIni,
                            pictures);
    }
    // These pictures come last because the moves they make are saved into the INI and would
    // otherwise show in the sheet and the thumb stills.
    if (pictures.drew && pressKeys && GameIniHasPlacementKeys(process)) {
        RenderPlacementKeyPictures(scene, process, folder, afterFrame, pictures);
    }
    return pictures;
}

void RenderPlacementKeyPictures(Scene& scene, SimProcess& process, const std::wstring& folder,
                                const AfterFrame& afterFrame, HandPictures& pictures) {
    PrepareCore(process);
    HandFrame frame{scene, process, {}};
    PlaceCoreContext(frame.core, scene.context);
    Saver save{scene, folder, pictures};
    DrawRealHands(frame);
    save(L"7-placement-before.png");
    // Eight presses for 0.02 make 0.0025 a press.
    for (int step = 0; step < 8; ++step) { // OffsetY +0.02
        TapForWorker(frame, VK_PRIOR);
    }
    DrawRealHands(frame);
    save(L"8-placement-moved-up.png");
    afterFrame();
    // Right Ctrl stays down over all 15 presses, since it makes Insert turn the hand about Z
    // instead of moving it along Z. Each press gives 1 degree.
    PressKey(VK_RCONTROL, true);
    for (int step = 0; step < 15; ++step) { // RotateZ +15
        TapForWorker(frame, VK_INSERT);
    }
    PressKey(VK_RCONTROL, false);
    DrawRealHands(frame);
    save(L"9-placement-turned.png");
    afterFrame();
    TapForWorker(frame, VK_PAUSE); // the VR core's own hand shown beside ours
    DrawRealHands(frame);
    save(L"10-placement-reference-shown.png");
    TapForWorker(frame, VK_PAUSE); // and hidden again
    afterFrame();
}

void RenderThumbPictures(Scene& scene, SimProcess& process, const std::wstring& folder,
                         bool pressKeys, const AfterFrame& afterFrame,
                         const PoseThroughIni& poseThroughIni, HandPictures& pictures) {
    PrepareCore(process);
    HandFrame frame{scene, process, {}};
    PlaceCoreContext(frame.core, scene.context);
    Saver save{scene, folder, pictures};
    // The press counts add to the pose that the still before left behind, while keys states the
    // whole pose. The second still presses Right 0 times and yet has ThumbOffsetX at 0.02, kept
    // from the 8 presses of the first; its 10 presses of Up give 0.025. Reordering the stills
    // would break this match.
    struct ThumbStill {
        const wchar_t* name;
        int rightPresses;
        int upPresses;
        bool zero;
        IniKeys keys; // the same pose through the INI
    };
    const ThumbStill stills[] = {
        {L"4-thumb-out.png", 8, 0, false,
         {{L"ThumbOffsetX", L"0.02"}, {L"ThumbOffsetY", L"0"}, {L"ThumbOffsetZ", L"0"},
          {L"ThumbAngleOffset", L"0"}}},
        {L"5-thumb-out-and-up.png", 0, 10, false,
         {{L"ThumbOffsetX", L"0.02"}, {L"ThumbOffsetY", L"0.025"}, {L"ThumbOffsetZ", L"0"},
          {L"ThumbAngleOffset", L"0"}}},
        {L"6-thumb-back-at-rest.png", 0, 0, true,
         {{L"ThumbOffsetX", L"0"}, {L"ThumbOffsetY", L"0"}, {L"ThumbOffsetZ", L"0"},
          {L"ThumbAngleOffset", L"0"}}},
    };
    for (const ThumbStill& still : stills) {
        if (pressKeys) {
            for (int step = 0; step < still.rightPresses; ++step) {
                Tap(frame, VK_RIGHT);
            }
            for (int step = 0; step < still.upPresses; ++step) {
                Tap(frame, VK_UP);
            }
            if (still.zero) {
                Tap(frame, VK_NUMPAD0);
            }
        } else {
            // When the pose cannot be set, the remaining stills are given up; those already saved
            // stay in the list.
            if (!poseThroughIni(still.keys)) {
                return;
            }
            PrepareCore(process);
            DrawRealHands(frame);
        }
        DrawRealHands(frame);
        save(still.name);
        afterFrame();
    }
}
