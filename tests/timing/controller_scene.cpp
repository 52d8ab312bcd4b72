/*
 * Runs the library's controller inside the test process against synthetic images, with its clock
 * and its VirtualProtect replaced through gPlatform. A test calls Load, then Arm, then sets inputs
 * and ticks; the setters write straight into image or camera memory, and the output methods read
 * the images and the log back. TearDown resets the controller before it restores and frees the
 * images. The controller record and the call counters are globals, so only one scene can be live
 * at a time.
 */
#include "controller_scene.h"

#include "module/lifecycle.h"
#include "module/loader_section.h"
#include "module/module_paths.h"
#include "timing/controller_tick.h"
#include "timing/frame_rate_controller.h"
#include "timing/site/site.h"
#include "timing/tick_sources.h"

#include <cstring>

std::atomic<uint64_t> gSceneNow{kStart};
int gProtectCalls = 0;
// Bit n stands for call n, so 1ull << 2 fails the second call; bit 0 matches no call.
uint64_t gFailProtectCalls = 0;
int gTamperOnProtectCall = 0;
volatile uint8_t* gTamperSite = nullptr;

namespace {

ULONGLONG WINAPI SceneClock() {
    return gSceneNow;
}

} // namespace

BOOL WINAPI ScriptedVirtualProtect(LPVOID address, SIZE_T size, DWORD protect, PDWORD previous) {
    int call = ++gProtectCalls;
    // A shift by 64 or more is undefined, so calls from the 64th on cannot be made to fail. A
    // failed call returns before the page or the site is touched.
    if (call < 64 && (gFailProtectCalls & (1ull << call)) != 0) {
        return FALSE;
    }
    BOOL result = VirtualProtect(address, size, protect, previous);
    if (call == gTamperOnProtectCall && gTamperSite != nullptr) {
        // Flipping all the bits changes the byte whatever it held, for example 0x90 to 0x6F. The
        // write follows the real call, so the numbered call must be one that leaves the site
        // writable.
        gTamperSite[6] = static_cast<uint8_t>(gTamperSite[6] ^ 0xFF);
    }
    return result;
}

// The record outlives a test, so it is put back to unarmed both before and after each scene.
void ResetControllerRecord() {
    FrameRateController& controller = gFrameRateController;
    controller.state.store(ControllerState::Unarmed);
    controller.tickBusy.store(0);
    controller.writeBusy.store(0);
    ReleaseSiteHold();
    controller.target = ControllerTarget{};
    controller.limiter = LimiterPatch{};
    controller.run = ControllerRunState{};
    gLibraryUnloading = false;
}

void ControllerScene::SetUp() {
    // Saved before the two replacements below, so TearDown can put the real calls back.
    savedPlatform = gPlatform;
    gPlatform.tickCount64 = &SceneClock;
    gPlatform.virtualProtect = &ScriptedVirtualProtect;
    gSceneNow = kStart;
    gProtectCalls = 0;
    gFailProtectCalls = 0;
    gTamperOnProtectCall = 0;
    gTamperSite = nullptr;
    ResetControllerRecord();
    standIn = LoadStandInModule(folder.path);
    ASSERT_NE(standIn, nullptr);
    RecordLibraryModule(standIn);
    // Fresh pages are zero, so the camera starts with type 0 and no transition. One page holds
    // both fields, at offsets 4 and 716.
    cameraObject = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(cameraObject, nullptr);
}

// GoogleTest also runs this after a fatal failure in SetUp, so handles may still be null. The
// modules must be freed here: the folder member is destroyed later, and Windows does not delete
// the file of a loaded image.
void ControllerScene::TearDown() {
    ResetControllerRecord(); // no tick may reach the images once they are gone
    gPlatform = savedPlatform;
    // Newest first, while the images are still mapped. If the same bytes went from A to B to C,
    // the records hold A and B, and undoing B before A ends at A.
    for (auto it = mutations_.rbegin(); it != mutations_.rend(); ++it) {
        PatchLoadedImage(it->image, it->rva, it->original.data(), it->original.size());
    }
    for (HMODULE module : {core, tovarraIIExe, tovarraIExe, standIn}) {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
    RecordLibraryModule(nullptr);
    VirtualFree(cameraObject, 0, MEM_RELEASE);
}

// With both games loaded, "Tovarra II" comes second and takes over game and title, so row()
// follows it.
void ControllerScene::Load(const SceneSetup& setup) {
    if (!setup.ini.empty()) {
        ASSERT_TRUE(WriteFileBytes(folder.IniPath(), setup.ini));
    }
    if (setup.tovarraI) {
        ASSERT_TRUE(WriteGameImage(folder.path, Title::TovarraI));
        tovarraIExe = LoadFrom(folder.path, L"Tovarra.exe");
        ASSERT_NE(tovarraIExe, nullptr) << GetLastError();
        game = tovarraIExe;
        title = Title::TovarraI;
    }
    if (setup.tovarraII) {
        ASSERT_TRUE(WriteGameImage(folder.path, Title::TovarraII));
        tovarraIIExe = LoadFrom(folder.path, L"Tovarra2.exe");
        ASSERT_NE(tovarraIIExe, nullptr) << GetLastError();
        game = tovarraIIExe;
        title = Title::TovarraII;
    }
    if (setup.core != CoreKind::None) {
        ASSERT_TRUE(WriteVrCoreImage(folder.path, setup.coreTitle, setup.core == CoreKind::Export));
        core = LoadFrom(folder.path, L"XINPUT1_3.dll");
        ASSERT_NE(core, nullptr) << GetLastError();
        // Fails if another module of that name was already in the process and would be found
        // instead.
        ASSERT_EQ(GetModuleHandleW(L"XINPUT1_3.dll"), core);
    }
}

// Measures its wait with the real GetTickCount64, since the scene's clock stands still between
// ticks. After 10 seconds it gives up and returns the unarmed state.
int32_t ControllerScene::Arm() {
    // Another thread holding the loader lock (Wine's own, at times) puts the
    // arming off; the tick sources simply try again later.
    ULONGLONG start = GetTickCount64();
    TryArmOnce();
    while (gFrameRateController.state.load() == ControllerState::Unarmed &&
           GetTickCount64() - start < 10000) {
        Sleep(1);
        TryArmOnce();
    }
    return static_cast<int32_t>(gFrameRateController.state.load());
}

void ControllerScene::Tick(uint64_t at) {
    gSceneNow = at;
    ControllerTick();
}

// When the span is no multiple of the step, the last tick falls before `to`: 0 to 12 by 5 ticks at
// 0, 5 and 10. A step of 0 would never end.
void ControllerScene::TickEvery(uint64_t from, uint64_t to, uint64_t step) {
    for (uint64_t t = from; t <= to; t += step) {
        Tick(t);
    }
}

void ControllerScene::SetGameplay(bool on) {
    // Lets OpenGate work in a scene without a VR core.
    if (core == nullptr) {
        return;
    }
    *CoreAt(row().gameplayFlagRva) = on;
    int32_t& flags = *ImageAt<int32_t>(core, kRuntimeFlagsValueRva);
    flags = on ? (flags | 1) : (flags & ~1);
}

void ControllerScene::SetFirstPerson(bool on) {
    if (core == nullptr) {
        return;
    }
    *CoreAt(row().firstPersonFlagRva) = on;
    int32_t& flags = *ImageAt<int32_t>(core, kRuntimeFlagsValueRva);
    // Only bit 1 changes; gameplay has bit 0. With both on, the low bits are 3, and turning first
    // person off leaves 1.
    flags = on ? (flags | 2) : (flags & ~2);
}

void ControllerScene::SetHold(bool on) {
    *CoreAt(RowOf(Title::TovarraII).holdFlagRva) = on;
}

// Uses the "Tovarra II" row whatever the scene's title, and needs a loaded core.
void ControllerScene::SetArea(uint64_t area) {
    std::memcpy(CoreAt(RowOf(Title::TovarraII).areaIdRva), &area, sizeof area);
}

void ControllerScene::SetCameraSlot(uint64_t address) {
    std::memcpy(ImageAt(game, RowOf(Title::TovarraII).cameraControlRva), &address, sizeof address);
}

// Only the game's pointer changes. The object stays allocated and keeps its type and transition
// state for when the pointer returns.
void ControllerScene::SetCameraPresent(bool present) {
    SetCameraSlot(present ? reinterpret_cast<uint64_t>(cameraObject) : 0);
}

void ControllerScene::SetCameraType(int32_t type) {
    std::memcpy(cameraObject + 4, &type, sizeof type);
}

void ControllerScene::SetTransition(uint16_t state) {
    std::memcpy(cameraObject + 716, &state, sizeof state);
}

// Leaves first person, hold and the area as they are.
void ControllerScene::OpenGate() {
    SetGameplay(true);
    SetCameraPresent(true);
    SetCameraType(0);
    SetTransition(0);
}

std::array<uint8_t, 3> ControllerScene::FrameFlags() const {
    return {*GameAt(row().frameFlag1Rva), *GameAt(row().frameFlag2Rva),
            *GameAt(row().frameFlag3Rva)};
}

bool ControllerScene::FlagsAt60() const {
    return FrameFlags() == std::array<uint8_t, 3>{1, 1, 0};
}

bool ControllerScene::FlagsClear() const {
    return FrameFlags() == std::array<uint8_t, 3>{0, 0, 0};
}

bool ControllerScene::SiteIsOriginal() const {
    return std::memcmp(Site(), row().unpatchedInstruction.data(), 7) == 0;
}

bool ControllerScene::SiteIsNops() const {
    return std::memcmp(Site(), kLimiterNopBytes.data(), 7) == 0;
}

uint8_t ControllerScene::Intent() const {
    return *CoreAt(RowOf(Title::TovarraII).firstPersonIntentRva);
}

std::vector<std::string> ControllerScene::Log() const {
    return ReadLogLines(folder.LogPath());
}

// Reads the whole log again and returns what lies past the mark: with 3 lines seen and 5 present,
// the last two. This relies on the log only growing during a scene.
std::vector<std::string> ControllerScene::NewLines() {
    std::vector<std::string> all = Log();
    std::vector<std::string> fresh(all.begin() + static_cast<ptrdiff_t>(linesSeen_), all.end());
    linesSeen_ = all.size();
    return fresh;
}

void ControllerScene::MutateImage(HMODULE image, uint32_t rva, const void* bytes, size_t size) {
    // The old bytes are copied before the patch; TearDown needs them.
    const uint8_t* at = ImageAt(image, rva);
    mutations_.push_back(Mutation{image, rva, std::vector<uint8_t>(at, at + size)});
    PatchLoadedImage(image, rva, bytes, size);
}

// The headers are mapped at the image base, so this file offset is also the RVA.
uint32_t ControllerScene::NtHeadersRva(HMODULE image) const {
    return static_cast<uint32_t>(reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
}
