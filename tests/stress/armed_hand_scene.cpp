/*
 * Builds a running game around the real library and drives it for the tests. The constructor
 * writes the files, loads the game images and puts them into gameplay, wires the wrapped device
 * and context into coreObject, and loads the library last; an early return leaves ready false.
 * BeginFrame and Draw then produce a picture, which the pixel counts read back, while WaitForSixty
 * follows the controller through the game's state and the log. Draw needs ready to be true and the
 * library still loaded.
 */
#include "armed_hand_scene.h"

#include "reference_transform.h"
#include "test_hands.h"
#include "timing_lines.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

constexpr UINT kSize = 128;

// The quad with both windings, so that it shows whatever the culling.
HandMesh TwoSidedQuad(const HandColors& colors) {
    // Only the indices of the reversed quad are added, so both quads must have the same vertices
    // in the same order.
    HandMesh mesh = QuadHand(colors, Winding::Forward);
    HandMesh reversed = QuadHand(colors, Winding::Reversed);
    mesh.indices.insert(mesh.indices.end(), reversed.indices.begin(), reversed.indices.end());
    return mesh;
}

} // namespace

std::vector<std::string> ControllerLines() {
    return {ArmedLine("Tovarra II"), kEnabledLine};
}

ArmedHandScene::ArmedHandScene(const std::string& ini) : scene(kSize, kSize) {
    ScenarioPalm(palm);
    TestViewProjection(viewProj);
    if (!scene.ok() || !CreateSyntheticHandDraw(scene.device, native)) {
        return;
    }
    std::filesystem::create_directories(std::filesystem::path(folder.DataFolder()));
    if (!WriteHandFile(folder.DataFolder() + L"\\vesk_tl.tvh", TwoSidedQuad(kLeftHandColors)) ||
        !WriteHandFile(folder.DataFolder() + L"\\vesk_tr.tvh", TwoSidedQuad(kRightHandColors)) ||
        !CopyLibraryInto(folder.path) ||
        (!ini.empty() && !WriteFileBytes(folder.IniPath(), ini))) {
        ADD_FAILURE() << "could not write the scene's files";
        return;
    }
    if (!game.Load(folder.path, false)) {
        return;
    }
    *game.CoreAt<uint64_t>(HandDrawSlotRva(Title::TovarraII)) =
        reinterpret_cast<uint64_t>(&SyntheticNativeHandDraw);
    // Set before the library is loaded, so its worker finds gameplay from the start.
    game.SetGameplay(true);
    *game.CoreAt(Row().firstPersonFlagRva) = 1;

    device = std::make_unique<FaultyDevice>(scene.device);
    context = std::make_unique<ForwardingContext>(scene.context);
    // Each wrapper points to the other, so the device reached through the wrapped context is the
    // faulty one.
    device->context = context.get();
    context->device = device.get();
    ID3D11DeviceContext* wrapped = context.get();
    // Stored without AddRef: Draw hands coreObject to the library, so context has to outlive those
    // calls.
    std::memcpy(coreObject.data() + 6064, &wrapped, sizeof wrapped);

    library = LoadFrom(folder.path, L"TovarraVRHands.dll");
    if (library == nullptr) {
        ADD_FAILURE() << "could not load the library";
        return;
    }
    renderRealHand = reinterpret_cast<RenderRealHandFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "RenderRealHand")));
    ready = renderRealHand != nullptr;
}

ArmedHandScene::~ArmedHandScene() {
    UnloadLibrary(); // before the images it reads
    // Drops what is still bound before the native draw's resources go. The context is null if the
    // scene could not be made.
    if (scene.context != nullptr) {
        scene.context->ClearState();
    }
    DestroySyntheticHandDraw(native);
}

bool ArmedHandScene::WaitForSixty() {
    const std::vector<std::string> expected = ControllerLines();
    return WaitFor([&] {
        // Only the start of the log is compared, so later lines do no harm; the size check keeps
        // std::equal from reading past the end.
        std::vector<std::string> lines = Log();
        return game.AtSixty() && lines.size() >= expected.size() &&
               std::equal(expected.begin(), expected.end(), lines.begin());
    });
}

std::vector<std::string> ArmedHandScene::Log() const {
    // No file yet means no lines, so a wait can begin before the first one is written.
    if (!std::filesystem::exists(std::filesystem::path(folder.LogPath()))) {
        return {};
    }
    return ReadLogLines(folder.LogPath());
}

void ArmedHandScene::BeginFrame() {
    const float clear[4] = {kClearColor.r / 255.0f, kClearColor.g / 255.0f, kClearColor.b / 255.0f,
                            1.0f};
    scene.BindAndClear(clear);
}

bool ArmedHandScene::Draw(bool left) {
    // The hand is told by its address inside coreObject; left itself is not passed on.
    void* hand = coreObject.data() + (left ? kLeftHandObjectOffset : kRightHandObjectOffset);
    return renderRealHand(coreObject.data(), palm, viewProj, reinterpret_cast<uintptr_t>(&native),
                          hand);
}

int ArmedHandScene::HandPixels() {
    Image image = ReadTarget(scene);
    int count = 0;
    for (const HandColors* colors : {&kLeftHandColors, &kRightHandColors}) {
        // The eight colours all differ, so no exact match is counted twice, and neither the clear
        // colour nor the magenta is among them.
        for (const Rgba& colour : colors->quadrant) {
            count += CountColor(image, colour);
        }
    }
    return count;
}

int ArmedHandScene::NativePixels() {
    return CountColor(ReadTarget(scene), kNativeMagenta);
}

// A second call does nothing, so a test may unload early and the destructor can still call this.
void ArmedHandScene::UnloadLibrary() {
    if (library != nullptr) {
        FreeLibrary(library);
        library = nullptr;
        renderRealHand = nullptr;
    }
}
