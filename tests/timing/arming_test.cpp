/*
 * Checks the one-time decision whether the frame rate controller may work on the loaded game and
 * core. Each case loads a setup, alters at most one thing in the loaded images, arms once, and
 * compares the complete log and the controller's record. One table lists setups that must arm with
 * the right addresses; the other lists those that must be refused and leave the record and the
 * game untouched. The alteration has to fall between loading and arming, because arming reads the
 * images only once.
 */
#include "controller_scene.h"
#include "timing_lines.h"

#include "timing/frame_rate_controller.h"
#include "timing/tick_sources.h"

#include <cstddef>
#include <cstring>

namespace {

// Single changes to a loaded image, each aimed at one check, so that a refusal can be traced to
// that check alone.
enum class Damage {
    None,
    GameMz,
    GameLfanewZero,
    GameLfanewNegative,
    GameLfanewBeyondImage,
    GamePeSignature,
    GameMachine,
    GameTimeDateStamp,
    GameMagic,
    GameSizeOfImage,
    CoreLfanewZero,
    CoreMachine,
    CoreTimeDateStamp,
    CoreMagic,
    CoreSizeOfImage,
    SignatureFirstByte,
    SignatureLastByte,
    InstructionLastByte,
    SiteHoldsNop,
    SiteHoldsSingleNops,
};

// A row of either table. The lines are the whole expected log, in order, so an extra line fails
// the case just as a missing one does.
struct ArmingCase {
    const char* name;
    SceneSetup setup;
    Damage damage;
    std::vector<std::string> lines;
    bool exportMode; // when armed
};

const std::string kTwo = "Tovarra II";
const std::string kOne = "Tovarra I";
// Relies on the defaults of SceneSetup being the second title with its fixed-location core, as the
// cases built on it expect.
const SceneSetup kTwoFixed{};
const SceneSetup kTwoExport{false, true, CoreKind::Export, Title::TovarraII, ""};
const SceneSetup kOneFixed{true, false, CoreKind::Fixed, Title::TovarraI, ""};

// Works on its own copy, so the shared constants keep their empty INI text.
SceneSetup WithIni(SceneSetup setup, const std::string& ini) {
    setup.ini = ini;
    return setup;
}

// Setups that must arm, including those where something looks wrong but must not matter: a changed
// core timestamp in export mode, a switch value of 2, or the same key under another section. The
// first title ignores an export even when its core has one.
const ArmingCase kArmedCases[] = {
    {"TwoFixed", kTwoFixed, Damage::None, {ArmedLine(kTwo)}, false},
    {"TwoExport", kTwoExport, Damage::None, {ArmedLine(kTwo), kBridgeLine}, true},
    {"TwoExportCoreIdentityNotExamined",
     kTwoExport,
     Damage::CoreTimeDateStamp,
     {ArmedLine(kTwo), kBridgeLine},
     true},
    {"OneFixed", kOneFixed, Damage::None, {ArmedLine(kOne)}, false},
    {"OneNeverLooksUpTheExport",
     {true, false, CoreKind::Export, Title::TovarraI, ""},
     Damage::None,
     {ArmedLine(kOne)},
     false},
    {"BothExecutablesTheSecondDecides",
     {true, true, CoreKind::Fixed, Title::TovarraII, ""},
     Damage::None,
     {ArmedLine(kTwo)},
     false},
    {"SwitchTwoCountsAsOn",
     WithIni(kTwoFixed, "[Timing]\r\nFirstPerson60=2\r\n"),
     Damage::None,
     {ArmedLine(kTwo)},
     false},
    {"OtherSectionsIgnored",
     WithIni(kTwoFixed, "[Hands]\r\nFirstPerson60=0\r\n"),
     Damage::None,
     {ArmedLine(kTwo)},
     false},

};

// The expected line also fixes the order of the checks. With the switch off and nothing loaded,
// the switch line is logged and not the unsupported one. Wrong identities give the unsupported
// line, and only a matching build with different bytes at the site gives the signature line.
const ArmingCase kRefusedCases[] = {
    {"SwitchOff",
     WithIni(kTwoFixed, "[Timing]\r\nFirstPerson60=0\r\n"),
     Damage::None,
     {kSwitchOffLine},
     false},
    {"SwitchOffBeforeAnyBuildCheck",
     WithIni({false, false, CoreKind::None, Title::TovarraII, ""},
             "[Timing]\r\nFirstPerson60=0\r\n"),
     Damage::None,
     {kSwitchOffLine},
     false},
    {"NoExecutable",
     {false, false, CoreKind::Fixed, Title::TovarraII, ""},
     Damage::None,
     {kUnsupportedLine},
     false},
    {"TwoWithoutCore",
     {false, true, CoreKind::None, Title::TovarraII, ""},
     Damage::None,
     {kUnsupportedLine},
     false},
    {"OneWithoutCore",
     {true, false, CoreKind::None, Title::TovarraI, ""},
     Damage::None,
     {kUnsupportedLine},
     false},
    {"TwoWithTheFirstTitlesCore",
     {false, true, CoreKind::Fixed, Title::TovarraI, ""},
     Damage::None,
     {kUnsupportedLine},
     false},
    {"OneWithTheSecondTitlesCore",
     {true, false, CoreKind::Fixed, Title::TovarraII, ""},
     Damage::None,
     {kUnsupportedLine},
     false},
    {"GameMz", kTwoFixed, Damage::GameMz, {kUnsupportedLine}, false},
    {"GameLfanewZero", kTwoFixed, Damage::GameLfanewZero, {kUnsupportedLine}, false},
    {"GameLfanewNegative", kTwoFixed, Damage::GameLfanewNegative, {kUnsupportedLine}, false},
    {"GameLfanewBeyondImage", kTwoFixed, Damage::GameLfanewBeyondImage, {kUnsupportedLine}, false},
    {"GamePeSignature", kTwoFixed, Damage::GamePeSignature, {kUnsupportedLine}, false},
    {"GameMachine", kTwoFixed, Damage::GameMachine, {kUnsupportedLine}, false},
    {"GameTimeDateStamp", kTwoFixed, Damage::GameTimeDateStamp, {kUnsupportedLine}, false},
    {"GameMagic", kTwoFixed, Damage::GameMagic, {kUnsupportedLine}, false},
    {"GameSizeOfImage", kTwoFixed, Damage::GameSizeOfImage, {kUnsupportedLine}, false},
    {"ExportModeStillChecksTheGame",
     kTwoExport,
     Damage::GameTimeDateStamp,
     {kUnsupportedLine},
     false},
    {"OneGameLfanewNegative", kOneFixed, Damage::GameLfanewNegative, {kUnsupportedLine}, false},
    {"CoreLfanewZero", kTwoFixed, Damage::CoreLfanewZero, {kUnsupportedLine}, false},
    {"CoreMachine", kTwoFixed, Damage::CoreMachine, {kUnsupportedLine}, false},
    {"CoreTimeDateStamp", kTwoFixed, Damage::CoreTimeDateStamp, {kUnsupportedLine}, false},
    {"CoreMagic", kTwoFixed, Damage::CoreMagic, {kUnsupportedLine}, false},
    {"CoreSizeOfImage", kTwoFixed, Damage::CoreSizeOfImage, {kUnsupportedLine}, false},
    {"OneCoreTimeDateStamp", kOneFixed, Damage::CoreTimeDateStamp, {kUnsupportedLine}, false},
    {"SignatureFirstByte", kTwoFixed, Damage::SignatureFirstByte, {kSignatureMismatchLine}, false},
    {"SignatureLastByte", kTwoExport, Damage::SignatureLastByte, {kSignatureMismatchLine}, false},
    {"InstructionLastByte",
     kTwoFixed,
     Damage::InstructionLastByte,
     {kSignatureMismatchLine},
     false},
    {"SiteAlreadyHoldsTheNop", kTwoFixed, Damage::SiteHoldsNop, {kSignatureMismatchLine}, false},
    {"OneSiteAlreadyHoldsTheNop", kOneFixed, Damage::SiteHoldsNop, {kSignatureMismatchLine}, false},
    {"SiteHoldsSevenSingleNops",
     kTwoFixed,
     Damage::SiteHoldsSingleNops,
     {kSignatureMismatchLine},
     false},
};

// Lets GoogleTest show the case name in place of a byte dump.
void PrintTo(const ArmingCase& c, std::ostream* os) {
    *os << c.name;
}

// Looks at each byte, padding included, so a single field written in a refused record is noticed
// without the test naming the fields.
bool AllZero(const void* bytes, size_t size) {
    auto p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// Shared by both suites; it adds the alteration step to the scene.
class Arming : public ControllerScene, public testing::WithParamInterface<ArmingCase> {
  protected:
    // Alters the images in memory and not their files, since the loader itself would reject a file
    // with such headers. Call it after Load and before Arm.
    void Apply(Damage damage) {
        // Found before anything is changed, because some cases overwrite the header offset that
        // leads there. Setups that lack an image are used with Damage::None alone, so the zero is
        // never used as a location.
        uint32_t gameNt = game != nullptr ? NtHeadersRva(game) : 0;
        uint32_t coreNt = core != nullptr ? NtHeadersRva(core) : 0;
        // Offsets from the start of the NT headers, which are added to the position found above.
        constexpr uint32_t kStamp = offsetof(IMAGE_NT_HEADERS64, FileHeader.TimeDateStamp);
        constexpr uint32_t kMachine = offsetof(IMAGE_NT_HEADERS64, FileHeader.Machine);
        constexpr uint32_t kMagic = offsetof(IMAGE_NT_HEADERS64, OptionalHeader.Magic);
        constexpr uint32_t kSize = offsetof(IMAGE_NT_HEADERS64, OptionalHeader.SizeOfImage);
        switch (damage) {
        case Damage::None:
            break;
        case Damage::GameMz:
            // One more than the proper "MZ" value 0x5A4D.
            MutateValue<uint16_t>(game, 0, 0x5A4E);
            break;
        case Damage::GameLfanewZero:
            // 0x3C is where the DOS header keeps the offset of the NT headers. Zero would point
            // back at the DOS header.
            MutateValue<int32_t>(game, 0x3C, 0);
            break;
        case Damage::GameLfanewNegative:
            // The field is signed, so a check for "too large" alone would let this value through
            // to an address before the image.
            MutateValue<int32_t>(game, 0x3C, -8);
            break;
        case Damage::GameLfanewBeyondImage:
            // Positive, but far past the end of either image, so it must be refused before
            // anything is read there.
            MutateValue<int32_t>(game, 0x3C, 0x7FFFFF00);
            break;
        case Damage::GamePeSignature:
            // Differs from the "PE" signature 0x00004550 in its lowest bit.
            MutateValue<uint32_t>(game, gameNt, 0x00004551);
            break;
        case Damage::GameMachine:
            MutateValue<uint16_t>(game, gameNt + kMachine, IMAGE_FILE_MACHINE_I386);
            break;
        case Damage::GameTimeDateStamp:
            // One above the expected stamp here, and one below for the core, so neither a minimum
            // nor a maximum would do in place of equality.
            MutateValue<uint32_t>(game, gameNt + kStamp, row().exeTimeDateStamp + 1);
            break;
        case Damage::GameMagic:
            // The 32-bit marker, on an image whose other fields still match.
            MutateValue<uint16_t>(game, gameNt + kMagic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
            break;
        case Damage::GameSizeOfImage:
            // One page larger here, and one page smaller for the core.
            MutateValue<uint32_t>(game, gameNt + kSize, row().exeSizeOfImage + 0x1000);
            break;
        case Damage::CoreLfanewZero:
            MutateValue<int32_t>(core, 0x3C, 0);
            break;
        case Damage::CoreMachine:
            MutateValue<uint16_t>(core, coreNt + kMachine, IMAGE_FILE_MACHINE_I386);
            break;
        case Damage::CoreTimeDateStamp:
            MutateValue<uint32_t>(core, coreNt + kStamp, row().coreTimeDateStamp - 1);
            break;
        case Damage::CoreMagic:
            MutateValue<uint16_t>(core, coreNt + kMagic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
            break;
        case Damage::CoreSizeOfImage:
            MutateValue<uint32_t>(core, coreNt + kSize, row().coreSizeOfImage - 0x1000);
            break;
        case Damage::SignatureFirstByte:
            // The first signature byte is 0x39 in both titles, so this changes one bit of it.
            MutateValue<uint8_t>(game, row().signatureRva, 0x38);
            break;
        case Damage::SignatureLastByte:
            // Index 25 is the last of the 26 bytes, which shows that the comparison runs to the
            // end. The byte is 0x02 in both titles.
            MutateValue<uint8_t>(game, row().signatureRva + 25, 0x03);
            break;
        case Damage::InstructionLastByte:
            // The last of the seven instruction bytes, 0x03 in the second title. The signature
            // stays intact, so the instruction must be compared as well.
            MutateValue<uint8_t>(game, row().patchRva + 6, 0x04);
            break;
        case Damage::SiteHoldsNop:
            // The site looks as if it were patched already. Arming must refuse it, because the
            // bytes to restore later would not be the game's.
            MutateImage(game, row().patchRva, kLimiterNopBytes.data(), kLimiterNopBytes.size());
            break;
        case Damage::SiteHoldsSingleNops:
            MutateImage(game, row().patchRva, kSevenSingleNops.data(), kSevenSingleNops.size());
            break;
        }
    }
};

// Two empty fixtures keep the tables apart: a TEST_P runs with the parameters of its own suite, so
// armed cases never reach the refusal test.
class Arms : public Arming {};
class Refuses : public Arming {};

TEST_P(Arms, OnceLoggingItAndResolvingEveryAddress) {
    const ArmingCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Load(c.setup));
    Apply(c.damage);
    // Taken after the alteration, so a difference later can only come from arming.
    std::vector<uint8_t> siteBefore(Site(), Site() + 7);
    EXPECT_EQ(Arm(), 2);
    EXPECT_EQ(Log(), c.lines);
    // A second attempt must add no line, even though the images would still pass.
    TryArmOnce();
    EXPECT_EQ(Log(), c.lines) << "arming runs once";
    EXPECT_EQ(std::vector<uint8_t>(Site(), Site() + 7), siteBefore) << "no game write";

    const FrameRateController& controller = gFrameRateController;
    const ControllerTarget& target = controller.target;
    const TitleRow& r = row();
    // The function pointer tells the two modes apart. When it is set, the core's fixed locations
    // must all stay null, as the checks below require.
    EXPECT_EQ(target.runtimeFlagsFn != nullptr, c.exportMode);
    if (c.exportMode) {
        EXPECT_EQ(reinterpret_cast<void*>(target.runtimeFlagsFn),
                  reinterpret_cast<void*>(GetProcAddress(core, "TovarraVR_GetRuntimeFlags")));
        EXPECT_EQ(target.gameplayFlag, nullptr);
        EXPECT_EQ(target.firstPersonFlag, nullptr);
        EXPECT_EQ(target.firstPersonIntent, nullptr);
        EXPECT_EQ(target.holdFlag, nullptr);
        EXPECT_EQ(target.areaId, nullptr);
    } else {
        EXPECT_EQ(target.gameplayFlag, CoreAt(r.gameplayFlagRva));
        EXPECT_EQ(target.firstPersonFlag, CoreAt(r.firstPersonFlagRva));
        // An RVA of 0 stands for a missing location. Without this case it would give the core's
        // base address, and the controller would be expected to read the DOS header.
        auto optional = [&](uint32_t rva) -> const volatile void* {
            return rva == 0 ? nullptr : CoreAt(rva);
        };
        EXPECT_EQ(target.firstPersonIntent, optional(r.firstPersonIntentRva));
        EXPECT_EQ(target.holdFlag, optional(r.holdFlagRva));
        EXPECT_EQ(static_cast<const volatile void*>(target.areaId), optional(r.areaIdRva));
    }
    // The first title has no such slot, so null is expected there in place of the game's base
    // address.
    EXPECT_EQ(static_cast<const volatile void*>(target.cameraControlSlot),
              r.cameraControlRva == 0 ? nullptr : GameAt(r.cameraControlRva));
    EXPECT_EQ(target.frameFlag1, GameAt(r.frameFlag1Rva));
    EXPECT_EQ(target.frameFlag2, GameAt(r.frameFlag2Rva));
    EXPECT_EQ(target.frameFlag3, GameAt(r.frameFlag3Rva));
    EXPECT_EQ(target.keepPatchOnHandoff, title == Title::TovarraII);
    EXPECT_EQ(controller.limiter.patchSite, GameAt(r.patchRva));
    // These bytes are what a later restore puts back, so they must be the title's own instruction.
    EXPECT_EQ(std::memcmp(controller.limiter.unpatchedBytes, r.unpatchedInstruction.data(), 7), 0);
    EXPECT_FALSE(controller.limiter.patched);
    EXPECT_FALSE(controller.limiter.failureLogged);
    // Arming must start no stretch and set no flag; the first tick begins from zero.
    EXPECT_TRUE(AllZero(&controller.run, sizeof controller.run));
}

// A refused arming changes nothing in the record, logs one line, is never
// tried again, and ticks on an open gate never touch the game.
TEST_P(Refuses, ForGoodLeavingTheGameAlone) {
    const ArmingCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Load(c.setup));
    Apply(c.damage);
    std::vector<uint8_t> siteBefore;
    // Some cases load no executable, and then there is no site to read or flag to set.
    if (game != nullptr) {
        // The inputs are made favourable on purpose, so the refusal is what keeps the ticks from
        // acting.
        OpenGate();
        SetFirstPerson(true);
        siteBefore.assign(Site(), Site() + 7);
    }
    // The result is -1 here, where a successful arming gives 2.
    EXPECT_EQ(Arm(), -1);
    EXPECT_EQ(Log(), c.lines);
    const FrameRateController& controller = gFrameRateController;
    EXPECT_TRUE(AllZero(&controller.target, sizeof controller.target));
    EXPECT_TRUE(AllZero(&controller.limiter, sizeof controller.limiter));
    EXPECT_TRUE(AllZero(&controller.run, sizeof controller.run));
    // Two seconds are four times the 500 ms that an armed controller needs to turn on 60 FPS.
    // Trying to arm before each tick shows that the refusal is final and not logged again.
    for (uint64_t t = kStart; t <= kStart + 2000; t += 5) {
        TryArmOnce();
        Tick(t);
    }
    EXPECT_EQ(controller.state.load(), ControllerState::Disarmed);
    EXPECT_EQ(Log(), c.lines);
    if (game != nullptr) {
        EXPECT_TRUE(FlagsClear());
        EXPECT_EQ(std::vector<uint8_t>(Site(), Site() + 7), siteBefore);
    }
    // Even a write that put the same bytes back would need a protection change, so a count of zero
    // rules that out too.
    EXPECT_EQ(gProtectCalls, 0);
}

// Becomes part of the test's name, so case names need letters and digits only and may not repeat
// within a table.
std::string CaseName(const testing::TestParamInfo<ArmingCase>& info) {
    return info.param.name;
}

// Both suites use the same prefix; the fixture name keeps their full names distinct.
INSTANTIATE_TEST_SUITE_P(Outcomes, Arms, testing::ValuesIn(kArmedCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Outcomes, Refuses, testing::ValuesIn(kRefusedCases), CaseName);

} // namespace
