/*
 * Drives a HandScenario into one early exit at a time and judges it by the calls counted on the
 * wrapped context and device, the log lines and the reference counts of what was made. Tables of
 * cases feed the parameterised tests: a case spoils the loaded host, withholds an argument, names
 * the device call that is to fail or unloads a module in mid-draw. Several tests then draw again
 * in the same scenario, which shows whether the failure was final or passed with its cause.
 */
#include "hand_scenario.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>

// Every way a RenderRealHand call can end early: the entry checks (true, no
// Direct3D call), the preparation (false), the renderer's one initialisation
// with each of its failing stages (one line, never retried), and the failures
// around the native capture, each releasing what it obtained.

namespace {

const char kLoadLine[] = "Could not load the Vesk hand cache files.";
const char kShadersLine[] = "Could not create the Vesk hand shaders.";
const char kBuffersLine[] = "Could not create the Vesk hand buffers or texture.";
const char kInitializedPrefix[] = "Vesk hand renderer initialized.";

// The base options of the tests here, which read their evidence from the wrappers s.context and
// s.device.
ScenarioOptions Wrapped() {
    ScenarioOptions options;
    options.wrapContext = true;
    return options;
}

bool AnyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines) {
        // With start position 0, rfind can match only at the beginning of the line, which makes
        // this a prefix test.
        if (line.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

uint8_t* FlagByte(HandScenario& s) {
    return ImageAt(s.core, s.Row().firstPersonFlagRva);
}

// The DOS header keeps the offset of the NT headers at 0x3C, as a signed 32-bit value.
int32_t NtHeaderOffset(HandScenario& s) {
    return *ImageAt<int32_t>(s.core, 0x3C);
}

// Spoils one thing the entry checks look at and returns how to put it back.
using Spoil = std::function<std::function<void()>(HandScenario&)>;

// Makes a Spoil that overwrites one T in the loaded core. The offset comes from a callback because
// it may depend on the headers of the loaded image. It is worked out once, before the write, and
// the undo reuses it together with the old value. The undo holds the scenario by reference, so it
// must run while the scenario lives.
template <typename T> Spoil PatchValue(std::function<uint32_t(HandScenario&)> rva, T value) {
    return [rva, value](HandScenario& s) -> std::function<void()> {
        uint32_t at = rva(s);
        T old = *ImageAt<T>(s.core, at);
        PatchLoadedValue<T>(s.core, at, value);
        return [&s, at, old] { PatchLoadedValue<T>(s.core, at, old); };
    };
}

// VirtualProtect changes whole pages, so everything that shares the flag byte's page is affected
// until the undo runs.
Spoil ProtectFlagPage(DWORD protection) {
    return [protection](HandScenario& s) -> std::function<void()> {
        DWORD old = 0;
        EXPECT_TRUE(VirtualProtect(FlagByte(s), 1, protection, &old));
        return [&s, old] {
            // VirtualProtect fails without a place to store the previous protection, even where
            // nobody reads it.
            DWORD ignored = 0;
            VirtualProtect(FlagByte(s), 1, old, &ignored);
        };
    };
}

struct EntryCase {
    const char* name;
    bool loadGame;
    bool loadCore;
    bool firstPerson;
    // Null where the three options above already make the case.
    Spoil spoil;
};

void PrintTo(const EntryCase& c, std::ostream* out) {
    *out << c.name;
}

class EntryChecks : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryChecks, ReturnTrueWithoutAnyDirect3DCallAndInitialiseNothing) {
    const EntryCase& c = GetParam();
    ScenarioOptions options = Wrapped();
    options.loadGame = c.loadGame;
    options.loadCore = c.loadCore;
    options.firstPerson = c.firstPerson;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    // Calling an empty std::function throws, so a case without a spoil gets an undo that does
    // nothing.
    std::function<void()> undo = c.spoil ? c.spoil(s) : std::function<void()>([] {});
    s.BeginFrame();
    EXPECT_TRUE(s.Draw(true));
    EXPECT_TRUE(s.Draw(false));
    // The host is put right before the checks, so the draw further down meets a sound image.
    undo();
    EXPECT_EQ(s.context->totalCalls, 0);
    EXPECT_TRUE(s.device->calls.empty());
    EXPECT_EQ(s.native.calls, 0);
    EXPECT_TRUE(s.LogLines().empty());

    // Nothing was used up: once the host is as it should be, the hand draws.
    if (!c.loadGame) {
        ASSERT_TRUE(s.LoadGame());
    }
    if (!c.loadCore) {
        ASSERT_TRUE(s.LoadCore());
    }
    // FirstPersonByteZero needs this, as it starts with the option off; the other cases get the
    // same value so that one path serves all.
    s.SetFirstPerson(1);
    EXPECT_TRUE(s.Draw(true));
    EXPECT_EQ(s.native.calls, 1);
    EXPECT_TRUE(AnyLineStartsWith(s.LogLines(), kInitializedPrefix));
}

// Both lambdas read the loaded image only when a spoil runs, since the case table is built before
// a scenario exists.
auto NtOffset = [](HandScenario& s) { return uint32_t(NtHeaderOffset(s)); };
// SizeOfImage lies 0x50 bytes after the start of the NT headers: 4 of signature, 20 of file header
// and 56 into the optional header, in 32-bit and 64-bit images alike.
auto SizeOfImageAt = [](HandScenario& s) { return uint32_t(NtHeaderOffset(s)) + 0x50; };

// The wrong header values lie close to the right ones. 0x5A4E is the DOS magic 0x5A4D plus one,
// and 0x00014550 keeps the low half of the PE signature 0x00004550, so a check of that half alone
// would accept it. The offset -64 points before the image and would pass a test for zero only.
INSTANTIATE_TEST_SUITE_P(
    Host, EntryChecks,
    ::testing::Values(
        EntryCase{"NeitherExecutable", false, true, true, nullptr},
        EntryCase{"NoVrCore", true, false, true, nullptr},
        EntryCase{"FirstPersonByteZero", true, true, false, nullptr},
        EntryCase{"BadDosMagic", true, true, true,
                  PatchValue<uint16_t>([](HandScenario&) { return 0u; }, 0x5A4E)},
        EntryCase{"ZeroNtOffset", true, true, true,
                  PatchValue<int32_t>([](HandScenario&) { return 0x3Cu; }, 0)},
        EntryCase{"NegativeNtOffset", true, true, true,
                  PatchValue<int32_t>([](HandScenario&) { return 0x3Cu; }, -64)},
        EntryCase{"BadPeSignature", true, true, true, PatchValue<uint32_t>(NtOffset, 0x00014550)},
        EntryCase{"FlagBeyondSizeOfImage", true, true, true,
                  [](HandScenario& s) {
                      // The size is set to exactly the flag's offset. An image of N bytes ends at
                      // N - 1, so the flag is the first byte outside, and a comparison that is off
                      // by one would let it through. The wrapping lambda is needed because the
                      // value itself depends on the scenario's title.
                      return PatchValue<uint32_t>(SizeOfImageAt, s.Row().firstPersonFlagRva)(s);
                  }},
        EntryCase{"FlagPageNoAccess", true, true, true, ProtectFlagPage(PAGE_NOACCESS)},
        EntryCase{"FlagPageGuard", true, true, true, ProtectFlagPage(PAGE_READWRITE | PAGE_GUARD)}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

// Guards against mixing up the two titles' rows: a renderer that read the second title's offset in
// the first title's core would draw at the first call and stay idle at the second.
TEST(EntryChecks, TheFirstTitleIsRecognisedByItsOwnFlagByte) {
    ScenarioOptions options = Wrapped();
    options.title = Title::TovarraI;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    // The second title's flag byte set, the first title's clear: no draw.
    s.SetFirstPerson(0);
    PatchLoadedValue<uint8_t>(s.core, RowOf(Title::TovarraII).firstPersonFlagRva, 1);
    EXPECT_TRUE(s.Draw(true));
    EXPECT_EQ(s.context->totalCalls, 0);
    s.SetFirstPerson(1);
    EXPECT_TRUE(s.Draw(true));
    EXPECT_EQ(s.native.calls, 1);
}

// Calls with one thing missing: false, and the pipeline is not touched.
struct PreparationCase {
    const char* name;
    std::function<bool(HandScenario&)> call;
    // The context calls expected in all, each of them GetDevice: 0 if the draw fails before asking
    // for the device, 1 if the answer is what fails it.
    int getDeviceCalls;
};

void PrintTo(const PreparationCase& c, std::ostream* out) {
    *out << c.name;
}

class Preparation : public ::testing::TestWithParam<PreparationCase> {};

TEST_P(Preparation, FailsWithoutTouchingThePipeline) {
    HandScenario s(Wrapped());
    ASSERT_TRUE(s.ready);
    s.BeginFrame();
    EXPECT_FALSE(GetParam().call(s));
    EXPECT_EQ(s.context->totalCalls, GetParam().getDeviceCalls);
    // Equal to the total above, so no other context method was called.
    EXPECT_EQ(s.context->CallCount("GetDevice"), GetParam().getDeviceCalls);
    EXPECT_EQ(s.device->CreationCalls(), 0);
    // Whatever references were taken on the device were given back, also on the failing path.
    EXPECT_EQ(s.device->addRefs, s.device->releases);
    EXPECT_EQ(s.native.calls, 0);
    EXPECT_TRUE(s.LogLines().empty());
}

// A valid draw argument, so that a case which passes it fails for its own reason.
uintptr_t Arg(HandScenario& s) {
    return reinterpret_cast<uintptr_t>(&s.native);
}

// The five argument cases call renderRealHand directly to leave out a single argument; the two
// context cases change the scenario and go through Draw.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Preparation,
    ::testing::Values(
        PreparationCase{"NullCoreObject",
                        [](HandScenario& s) {
                            return s.renderRealHand(nullptr, s.palm, s.viewProj, Arg(s),
                                                    s.HandObject(kLeftHandObjectOffset));
                        },
                        0},
        PreparationCase{"NullPalm",
                        [](HandScenario& s) {
                            return s.renderRealHand(s.CoreObject(), nullptr, s.viewProj, Arg(s),
                                                    s.HandObject(kLeftHandObjectOffset));
                        },
                        0},
        PreparationCase{"NullViewProjection",
                        [](HandScenario& s) {
                            return s.renderRealHand(s.CoreObject(), s.palm, nullptr, Arg(s),
                                                    s.HandObject(kLeftHandObjectOffset));
                        },
                        0},
        PreparationCase{"ZeroDrawArgument",
                        [](HandScenario& s) {
                            return s.renderRealHand(s.CoreObject(), s.palm, s.viewProj, 0,
                                                    s.HandObject(kLeftHandObjectOffset));
                        },
                        0},
        PreparationCase{"NullHandObject",
                        [](HandScenario& s) {
                            return s.renderRealHand(s.CoreObject(), s.palm, s.viewProj, Arg(s),
                                                    nullptr);
                        },
                        0},
        PreparationCase{"NullContextField",
                        [](HandScenario& s) {
                            s.SetCoreContext(nullptr);
                            return s.Draw(true);
                        },
                        0},
        PreparationCase{"ContextWithoutDevice",
                        [](HandScenario& s) {
                            s.context->noDevice = true;
                            return s.Draw(true);
                        },
                        1}),
    [](const ::testing::TestParamInfo<PreparationCase>& info) { return info.param.name; });

// The renderer's initialisation failing at each of its stages.
struct InitCase {
    const char* name;
    const char* failMethod; // null: no Direct3D failure
    // Which call of failMethod fails, counted from 1; 0 when none is made to fail.
    int failOnCall;
    bool writeLeft;
    bool writeRight;
    const char* line;
    // Methods that belong only to later stages. Empty where the remaining stages use nothing but
    // methods that an earlier stage has already called.
    std::vector<std::string> notCalled;
};

void PrintTo(const InitCase& c, std::ostream* out) {
    *out << c.name;
}

class InitFailure : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitFailure, LogsOneLineIsNeverRetriedAndLeavesNothingAfterTheUnload) {
    const InitCase& c = GetParam();
    ScenarioOptions options = Wrapped();
    options.writeLeftHand = c.writeLeft;
    options.writeRightHand = c.writeRight;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    if (c.failMethod != nullptr) {
        s.device->failMethod = c.failMethod;
        s.device->failOnCall = c.failOnCall;
    }
    // Finish comes before both readings of the device's reference count, here and after the
    // unload, so that the two are taken under the same conditions.
    s.scene.Finish();
    const ULONG deviceBefore = RefCount(s.scene.device);

    s.BeginFrame();
    EXPECT_FALSE(s.Draw(true));
    EXPECT_EQ(s.LogLines(), std::vector<std::string>{c.line});
    for (const std::string& method : c.notCalled) {
        EXPECT_EQ(s.device->CallCount(method), 0) << method;
    }
    if (c.failMethod != nullptr) {
        // The failing call is also the last of its method; an initialisation that carried on to
        // the other hand would exceed the number.
        EXPECT_EQ(s.device->CallCount(c.failMethod), c.failOnCall);
    }
    EXPECT_EQ(s.device->addRefs, s.device->releases) << "the device is kept only on success";
    EXPECT_EQ(s.context->totalCalls, 1) << "only GetDevice";
    EXPECT_EQ(s.native.calls, 0);

    const int creations = s.device->CreationCalls();
    // Both hands are tried, since a failure remembered for one hand only would let the other start
    // the initialisation again.
    EXPECT_FALSE(s.Draw(true));
    EXPECT_FALSE(s.Draw(false));
    EXPECT_EQ(s.device->CreationCalls(), creations) << "retried";
    EXPECT_EQ(s.LogLines(), std::vector<std::string>{c.line});
    EXPECT_EQ(s.native.calls, 0);

    s.UnloadLibrary();
    s.scene.Finish();
    // Direct3D objects hold on to their device, so one that was made before the failing stage and
    // not released would keep this count above the first reading.
    EXPECT_EQ(RefCount(s.scene.device), deviceBefore) << "objects made before the failure leaked";
}

// The call numbers follow the order in which the library creates things. CreateBuffer makes the
// zero index buffer first, then the left vertex and index buffers (2 and 3), then the right ones
// (4 and 5); textures and views are 1 for left and 2 for right. A change of that order shifts
// these numbers. The sampler counts among the buffers' stage, so its failure writes that line and
// not the shaders' one.
INSTANTIATE_TEST_SUITE_P(
    Stages, InitFailure,
    ::testing::Values(
        InitCase{"LeftHandFileMissing", nullptr, 0, false, true, kLoadLine, {"CreateVertexShader"}},
        InitCase{
            "RightHandFileMissing", nullptr, 0, true, false, kLoadLine, {"CreateVertexShader"}},
        InitCase{"VertexShader",
                 "CreateVertexShader",
                 1,
                 true,
                 true,
                 kShadersLine,
                 {"CreatePixelShader", "CreateInputLayout", "CreateSamplerState"}},
        InitCase{"PixelShader",
                 "CreatePixelShader",
                 1,
                 true,
                 true,
                 kShadersLine,
                 {"CreateInputLayout", "CreateSamplerState"}},
        InitCase{"InputLayout",
                 "CreateInputLayout",
                 1,
                 true,
                 true,
                 kShadersLine,
                 {"CreateSamplerState"}},
        InitCase{"Sampler", "CreateSamplerState", 1, true, true, kBuffersLine, {"CreateBuffer"}},
        InitCase{
            "ZeroIndexBuffer", "CreateBuffer", 1, true, true, kBuffersLine, {"CreateTexture2D"}},
        InitCase{
            "LeftVertexBuffer", "CreateBuffer", 2, true, true, kBuffersLine, {"CreateTexture2D"}},
        InitCase{
            "LeftIndexBuffer", "CreateBuffer", 3, true, true, kBuffersLine, {"CreateTexture2D"}},
        InitCase{"LeftTexture",
                 "CreateTexture2D",
                 1,
                 true,
                 true,
                 kBuffersLine,
                 {"CreateShaderResourceView"}},
        InitCase{"LeftTextureView", "CreateShaderResourceView", 1, true, true, kBuffersLine, {}},
        InitCase{"RightVertexBuffer", "CreateBuffer", 4, true, true, kBuffersLine, {}},
        InitCase{"RightIndexBuffer", "CreateBuffer", 5, true, true, kBuffersLine, {}},
        InitCase{"RightTexture", "CreateTexture2D", 2, true, true, kBuffersLine, {}},
        InitCase{"RightTextureView", "CreateShaderResourceView", 2, true, true, kBuffersLine, {}}),
    [](const ::testing::TestParamInfo<InitCase>& info) { return info.param.name; });

// The table can only say that a method was not called at all, while here the left hand has already
// used them. The counts settle it: going on to the right hand would give 5 buffers and 2 textures.
// The parameterised tests run as Stages/InitFailure, so a filter on the bare suite name selects
// this test alone.
TEST(InitFailure, TheLeftTextureViewFailingMakesNoRightHandObject) {
    HandScenario s(Wrapped());
    ASSERT_TRUE(s.ready);
    s.device->failMethod = "CreateShaderResourceView";
    s.device->failOnCall = 1;
    EXPECT_FALSE(s.Draw(true));
    EXPECT_EQ(s.device->CallCount("CreateBuffer"), 3); // zero, left vertex, left index
    EXPECT_EQ(s.device->CallCount("CreateTexture2D"), 1);
}

// The initialisation succeeds here and the draw fails afterwards, so each further call runs into
// the palm again, unlike after a failed initialisation.
TEST(DrawFailure, ADegeneratePalmFailsAfterItsSidesLinesAndTouchesNothing) {
    HandScenario s(Wrapped());
    ASSERT_TRUE(s.ready);
    for (int r = 0; r < 3; ++r) {
        s.palm[4 * r] = 0.0f; // the first column: no length
    }
    s.BeginFrame();
    EXPECT_FALSE(s.Draw(true));
    std::vector<std::string> lines = s.LogLines();
    ASSERT_EQ(lines.size(), 6u); // the initialised line, then the palm lines
    EXPECT_EQ(lines[1].rfind("left palm transform scale=(0.00000, ", 0), 0u) << lines[1];
    EXPECT_EQ(s.context->totalCalls, 1) << "only GetDevice";
    EXPECT_EQ(s.native.calls, 0);

    EXPECT_FALSE(s.Draw(true));
    EXPECT_EQ(s.LogLines().size(), 6u) << "the left palm lines are written once";
    EXPECT_FALSE(s.Draw(false));
    lines = s.LogLines();
    // The right palm adds its own five lines to the six, and the initialised line is not written
    // again.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[6].rfind("right palm transform scale=(0.00000, ", 0), 0u) << lines[6];
    // One GetDevice for each of the three draws: the device is asked for anew every time.
    EXPECT_EQ(s.context->totalCalls, 3);
    EXPECT_EQ(s.native.calls, 0);
}

TEST(DrawFailure, ARefusedCorrectionBufferFailsWithoutTouchingThePipeline) {
    HandScenario s(Wrapped());
    ASSERT_TRUE(s.ready);
    // Strikes only the buffer made for each draw. The initialisation must still go through, since
    // a failed one is never retried and the last draw of this test would then fail too.
    s.device->failConstantBuffers = true;
    s.BeginFrame();
    EXPECT_FALSE(s.Draw(true));
    EXPECT_EQ(s.context->totalCalls, 1) << "only GetDevice";
    EXPECT_EQ(s.native.calls, 0);
    s.device->failConstantBuffers = false;
    EXPECT_TRUE(s.Draw(true)) << "a per-draw failure is not final";
}

// The host going away between the entry checks and the native capture.
struct VanishCase {
    const char* name;
    bool freeCore; // otherwise the game executable
};

void PrintTo(const VanishCase& c, std::ostream* out) {
    *out << c.name;
}

class HostVanishes : public ::testing::TestWithParam<VanishCase> {};

TEST_P(HostVanishes, BeforeTheNativeCaptureFailsAndReleasesTheCorrectionBuffer) {
    HandScenario s(Wrapped());
    ASSERT_TRUE(s.ready);
    s.BeginFrame();
    ASSERT_TRUE(s.Draw(true)); // initialised
    // Switched on only after the first draw, so that the renderer's lasting buffers are not held
    // and the correction buffer of the second draw is the single entry.
    s.device->holdBuffers = true;
    const bool freeCore = GetParam().freeCore;
    // The request for the correction buffer falls after the entry checks and before the native
    // routine, which makes it the moment to take the module away.
    s.device->beforeConstantBuffer = [&s, freeCore] {
        HMODULE& module = freeCore ? s.core : s.game;
        FreeLibrary(module);
        // The reference reaches the scenario's own handle, which must not go on naming an unloaded
        // module.
        module = nullptr;
    };
    const int contextCalls = s.context->totalCalls;
    EXPECT_FALSE(s.Draw(true));
    EXPECT_EQ(s.context->totalCalls - contextCalls, 1) << "only GetDevice";
    // This one call is from the first draw; the second never reached the routine.
    EXPECT_EQ(s.native.calls, 1);
    ASSERT_EQ(s.device->heldBuffers.size(), 1u);
    // The remaining reference is the one the test's device holds.
    EXPECT_EQ(RefCount(s.device->heldBuffers[0]), 1u) << "the correction buffer was not released";
}

INSTANTIATE_TEST_SUITE_P(Modules, HostVanishes,
                         ::testing::Values(VanishCase{"VrCore", true},
                                           VanishCase{"GameExecutable", false}),
                         [](const ::testing::TestParamInfo<VanishCase>& info) {
                             return info.param.name;
                         });

TEST(DrawFailure, NoNativeConstantBufferFailsAfterTheRoutineWithTheCallersIndexBufferBack) {
    HandScenario s(Wrapped());
    ASSERT_TRUE(s.ready);
    s.native.bindConstants = false;
    // Held from the start this time, so the renderer's lasting buffers are collected as well and
    // the correction buffer has to be picked out below.
    s.device->holdBuffers = true;
    s.BeginFrame();
    EXPECT_FALSE(s.Draw(true));
    EXPECT_EQ(s.native.calls, 1);
    EXPECT_EQ(s.native.indexFormat, DXGI_FORMAT_R16_UINT) << "the routine ran with the zero buffer";

    ID3D11Buffer* indexBuffer = nullptr;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    UINT offset = 0;
    // Asks the real context, past the wrapper, for what is truly bound. The getter adds a
    // reference to the buffer it returns, hence the release further down.
    s.scene.context->IAGetIndexBuffer(&indexBuffer, &format, &offset);
    EXPECT_EQ(indexBuffer, s.entryIndexBuffer);
    EXPECT_EQ(format, kEntryIndexFormat);
    EXPECT_EQ(offset, kEntryIndexOffset);
    if (indexBuffer != nullptr) {
        indexBuffer->Release();
    }
    ID3D11Buffer* correction = nullptr;
    for (ID3D11Buffer* buffer : s.device->heldBuffers) {
        D3D11_BUFFER_DESC desc = {};
        buffer->GetDesc(&desc);
        // Vertex and index buffers carry other bind flags, so only the draw's own constant buffer
        // matches.
        if (desc.BindFlags == D3D11_BIND_CONSTANT_BUFFER) {
            correction = buffer;
        }
    }
    ASSERT_NE(correction, nullptr);
    EXPECT_EQ(RefCount(correction), 1u) << "the correction buffer was not released";
    std::vector<std::string> lines = s.LogLines();
    for (const std::string& line : lines) {
        EXPECT_NE(line.rfind("draw ", 0), 0u) << "a failed capture logged a draw";
    }

    s.native.bindConstants = true;
    EXPECT_TRUE(s.Draw(true));
    lines = s.LogLines();
    ASSERT_FALSE(lines.empty());
    // The successful draw is number 1, so the failed capture before it used up no number.
    EXPECT_EQ(lines.back().rfind("draw 1 left ", 0), 0u) << lines.back();
}

} // namespace
