/*
 * Sets up and tears down one run around the library. The device and the native draw come first,
 * then the files on disk, then the game and core images, then the library, and last the context
 * pointer in the core object. The first failure ends the constructor with ready still false, so a
 * test has to check it before drawing. A frame is BeginFrame followed by Draw, which tells the
 * library the side only through an address inside the core object.
 */
#include "hand_scenario.h"

#include "synthetic_pe.h"

#include "reference_transform.h"

#include "hands/hand_cache.h"

#include <cstring>

#include <filesystem>

void ScenarioPalm(float out[16]) {
    const double scale[3] = {1.6, 0.7, 1.3};
    const double translation[3] = {0.01, -0.015, 0.02};
    PalmMatrix(25.0, scale, translation, out);
}

// scene takes its flags from options while the members are initialised, which works only because
// options is declared before it in the class.
HandScenario::HandScenario(const ScenarioOptions& chosen) : options(chosen) {
    ScenarioPalm(palm);
    TestViewProjection(viewProj);
    native.rasterizer = options.rasterizer;
    native.rangedConstants = options.rangedConstants;
    native.bindNulls = options.nativeBindsNulls;
    if (!scene.ok() || !CreateSyntheticHandDraw(scene.device, native)) {
        return;
    }
    // The buffer is bound 12 bytes in, which skips the three 7s and makes 0, 1, 2 the first
    // indices read. A draw that lost the offset would start on the 7s.
    const uint32_t indices[] = {7, 7, 7, 0, 1, 2, 3, 3, 3};
    D3D11_BUFFER_DESC desc = {
        sizeof indices, D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA data = {indices, 0, 0};
    if (FAILED(scene.device->CreateBuffer(&desc, &data, &entryIndexBuffer))) {
        ADD_FAILURE() << "could not create the entry index buffer";
        return;
    }

    std::filesystem::create_directories(std::filesystem::path(folder.DataFolder()));
    const HandMesh left = options.leftHand != nullptr ? *options.leftHand
                                                      : QuadHand(kLeftHandColors, options.winding);
    if (options.writeLeftHand && !WriteHandFile(folder.DataFolder() + L"\\vesk_tl.tvh", left)) {
        ADD_FAILURE() << "could not write the left hand";
        return;
    }
    if (options.writeRightHand && !WriteHandFile(folder.DataFolder() + L"\\vesk_tr.tvh",
                                                 QuadHand(kRightHandColors, options.winding))) {
        ADD_FAILURE() << "could not write the right hand";
        return;
    }
    // The frame-rate controller stays off: it must not read the game's memory
    // while a test unloads the game, and it writes no lines of its own.
    if (!WriteFileBytes(folder.IniPath(), options.ini + kTimingOffIni)) {
        ADD_FAILURE() << "could not write the INI";
        return;
    }
    if (!WriteGameImage(folder.path, options.title) ||
        !WriteVrCoreImage(folder.path, options.title, false) || !CopyLibraryInto(folder.path)) {
        ADD_FAILURE() << "could not write the scenario's images";
        return;
    }
    if ((options.loadGame && !LoadGame()) || (options.loadCore && !LoadCore())) {
        return;
    }
    library = LoadFrom(folder.path, L"TovarraVRHands.dll");
    if (library == nullptr) {
        ADD_FAILURE() << "could not load the library";
        return;
    }
    renderRealHand = reinterpret_cast<RenderRealHandFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "RenderRealHand")));
    if (renderRealHand == nullptr) {
        ADD_FAILURE() << "the library does not export RenderRealHand";
        return;
    }
    if (options.wrapContext) {
        device = std::make_unique<FaultyDevice>(scene.device);
        context = std::make_unique<RecordingContext>(scene.context);
        context->offerContext1 = options.offerContext1;
        device->context = context.get();
        context->device = device.get();
        SetCoreContext(context.get());
    } else {
        SetCoreContext(scene.context);
    }
    ready = true;
}

// Runs after an early return of the constructor too, hence the null tests. The library goes first,
// while the wrappers and the device still exist, and ClearState drops the context's bindings
// before the index buffer is released.
HandScenario::~HandScenario() {
    UnloadLibrary();
    if (core != nullptr) {
        FreeLibrary(core);
    }
    if (game != nullptr) {
        FreeLibrary(game);
    }
    if (scene.context != nullptr) {
        scene.context->ClearState();
    }
    if (entryIndexBuffer != nullptr) {
        entryIndexBuffer->Release();
    }
    DestroySyntheticHandDraw(native);
}

// A second call does nothing, so a test may unload early and leave the rest to the destructor. The
// function pointer is cleared as well, since it points into the unloaded image.
void HandScenario::UnloadLibrary() {
    if (library != nullptr) {
        FreeLibrary(library);
        library = nullptr;
        renderRealHand = nullptr;
    }
}

bool HandScenario::LoadGame() {
    game = LoadFrom(folder.path, Row().exeName);
    if (game == nullptr) {
        ADD_FAILURE() << "could not load the game image";
        return false;
    }
    return true;
}

bool HandScenario::LoadCore() {
    core = LoadFrom(folder.path, L"XINPUT1_3.dll");
    // A lookup by name has to give this very module; an XINPUT1_3.dll already in the process could
    // be returned instead.
    if (core == nullptr || GetModuleHandleW(L"XINPUT1_3.dll") != core) {
        ADD_FAILURE() << "the synthetic VR core is not the module named XINPUT1_3.dll";
        return false;
    }
    PatchLoadedValue<uint64_t>(core, HandDrawSlotRva(options.title),
                               reinterpret_cast<uint64_t>(&SyntheticNativeHandDraw));
    SetFirstPerson(options.firstPerson ? 1 : 0);
    return true;
}

// Copies the pointer's bytes and takes no reference, so the context has to outlive its use through
// the core object.
void HandScenario::SetCoreContext(ID3D11DeviceContext* value) {
    std::memcpy(coreObject.data() + 6064, &value, sizeof value);
}

void HandScenario::SetFirstPerson(uint8_t value) {
    PatchLoadedValue<uint8_t>(core, Row().firstPersonFlagRva, value);
}

void HandScenario::BeginFrame() {
    const float clear[4] = {kClearColor.r / 255.0f, kClearColor.g / 255.0f, kClearColor.b / 255.0f,
                            1.0f};
    scene.BindAndClear(clear);
    scene.context->IASetIndexBuffer(entryIndexBuffer, kEntryIndexFormat, kEntryIndexOffset);
    // Covers the left half, x from 0 to 63 of 128. It cuts pixels only under a rasterizer state
    // that enables the scissor test.
    D3D11_RECT left = {0, 0, LONG(kSceneSize / 2), LONG(kSceneSize)};
    scene.context->RSSetScissorRects(1, &left);
}

bool HandScenario::Draw(bool left) {
    return DrawWith(HandObject(left ? kLeftHandObjectOffset : kRightHandObjectOffset));
}

// Needs the library loaded: renderRealHand is null until the constructor finds the export and
// again after UnloadLibrary.
bool HandScenario::DrawWith(void* handObject) {
    return renderRealHand(CoreObject(), palm, viewProj, reinterpret_cast<uintptr_t>(&native),
                          handObject);
}

std::vector<std::string> HandScenario::LogLines() const {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(std::filesystem::path(folder.LogPath()))) {
        return lines;
    }
    for (const std::string& line : ReadLogLines(folder.LogPath())) {
        if (line != kTimingOffLine) {
            lines.push_back(line);
        }
    }
    return lines;
}
