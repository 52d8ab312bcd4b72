/*
 * Checks how the limiter site is overwritten with NOPs and given its original bytes back, by
 * calling ApplyLimiterPatch and RestoreLimiterPatch directly instead of through ticks. The fixture
 * loads and arms a scene first, so a test begins with an unpatched site and no pending log lines.
 * Tests then disturb the protection changes, the site hold, the bytes or the record, and compare
 * the return value, the bytes, the patched flag, the number of protection changes and the log.
 * Failures are injected through globals keyed to that running number, so they must be set before
 * the call they target.
 */
#include "controller_scene.h"
#include "timing_lines.h"

#include "timing/frame_rate_controller.h"
#include "timing/limiter_patch.h"
#include "timing/site/site.h"

namespace {

// Mask bit for the nth protection change, counted from 1: Call(1) | Call(3) is 2 | 8 = 10 and
// fails the first and the third.
constexpr uint64_t Call(int n) {
    return 1ull << n;
}

class LimiterPatchTest : public ControllerScene {
  protected:
    void SetUp() override {
        ControllerScene::SetUp();
        ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
        ASSERT_EQ(Arm(), 2);
        // Drops the lines the arming itself logged; the exact comparisons in the tests would
        // otherwise include them.
        NewLines();
    }
    // Refers to the controller's live record, so a check sees the state left by the latest call.
    const LimiterPatch& limiter() const { return gFrameRateController.limiter; }
};

TEST_F(LimiterPatchTest, AppliesAndRestoresWithTwoProtectionChangesEach) {
    DWORD before = ProtectionAt(Site());
    ASSERT_TRUE(ApplyLimiterPatch());
    EXPECT_TRUE(SiteIsNops());
    EXPECT_TRUE(limiter().patched);
    EXPECT_EQ(gProtectCalls, 2);
    EXPECT_EQ(ProtectionAt(Site()), before) << "put back as it was";

    ASSERT_TRUE(RestoreLimiterPatch());
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_FALSE(limiter().patched);
    EXPECT_EQ(gProtectCalls, 4);
    EXPECT_EQ(ProtectionAt(Site()), before);
    EXPECT_TRUE(NewLines().empty());
}

TEST_F(LimiterPatchTest, AnAppliedPatchIsOnlyCheckedAfterwards) {
    ASSERT_TRUE(ApplyLimiterPatch());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(ApplyLimiterPatch());
    }
    EXPECT_EQ(gProtectCalls, 2) << "no VirtualProtect once patched";
}

TEST_F(LimiterPatchTest, RestoringWhatWasNeverPatchedCallsNothing) {
    EXPECT_TRUE(RestoreLimiterPatch());
    EXPECT_EQ(gProtectCalls, 0);
    EXPECT_TRUE(SiteIsOriginal());
}

// A breakpoint with no handler to hold the thread that meets it would end the
// game: without the site hold neither direction writes, and the patch says so
// with its protection line.
TEST_F(LimiterPatchTest, WithoutTheSiteHoldNothingIsWrittenEitherWay) {
    ASSERT_TRUE(ApplyLimiterPatch());
    ReleaseSiteHold();
    gProtectCalls = 0;
    EXPECT_FALSE(RestoreLimiterPatch());
    EXPECT_TRUE(SiteIsNops());
    EXPECT_TRUE(limiter().patched) << "still counted as patched";

    // The restore needs the hold back. It also returns the site to its original, unpatched state,
    // from which the apply half starts.
    ASSERT_TRUE(ArmSiteHold(Site()));
    ASSERT_TRUE(RestoreLimiterPatch());
    ReleaseSiteHold();
    gProtectCalls = 0;
    EXPECT_FALSE(ApplyLimiterPatch());
    EXPECT_FALSE(ApplyLimiterPatch());
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_FALSE(limiter().patched);
    EXPECT_EQ(gProtectCalls, 0) << "not even the protection changed";
    // Two failed applies give one line because the first sets the latch; the failed restore above
    // adds none.
    EXPECT_EQ(NewLines(), std::vector<std::string>{kProtectionFailedLine});
}

TEST_F(LimiterPatchTest, WithoutASiteNothingIsPatched) {
    // With no site, apply fails without a line, while restore succeeds because nothing is counted
    // as patched.
    gFrameRateController.limiter.patchSite = nullptr;
    EXPECT_FALSE(ApplyLimiterPatch());
    EXPECT_TRUE(RestoreLimiterPatch());
    EXPECT_EQ(gProtectCalls, 0);
    EXPECT_TRUE(NewLines().empty());
}

// The site changed by someone else after arming: one line, then false for good.
TEST_F(LimiterPatchTest, ASiteChangedByOthersIsReportedOnce) {
    // One flipped bit is enough to refuse the site, and it is refused before any protection
    // change, so the count stays 0.
    Site()[3] ^= 0x01;
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(ApplyLimiterPatch());
    }
    EXPECT_EQ(NewLines(), std::vector<std::string>{kSignatureChangedLine});
    EXPECT_EQ(gProtectCalls, 0);
    EXPECT_FALSE(limiter().patched);
}

TEST_F(LimiterPatchTest, PatchedButNoLongerNopsFailsBothWaysWithoutWriting) {
    ASSERT_TRUE(ApplyLimiterPatch());
    // The patched flag now disagrees with the bytes, so neither direction may write; the count of
    // 2 comes from the first apply alone.
    Site()[2] = 0xCC;
    EXPECT_FALSE(ApplyLimiterPatch());
    EXPECT_FALSE(RestoreLimiterPatch());
    EXPECT_TRUE(limiter().patched);
    EXPECT_EQ(Site()[2], 0xCC);
    EXPECT_EQ(gProtectCalls, 2);
    EXPECT_TRUE(NewLines().empty());
}

struct ApplyFailure {
    const char* name;
    uint64_t failingCalls;
    // Number of the protection change at which the site's bytes are altered; 0 in the cases
    // without tampering.
    int tamperCall;
    std::string line;
    // Selects the closing restore check. ProtectionFails has it false although a later retry does
    // write the NOPs.
    bool nopsWritten;
};

// In the last case call 1 fails the first apply before any write. The next apply gets through call
// 2, writes the NOPs and fails at call 3; its verification line is held back by the latch. The
// closing restore then uses calls 4 and 5.
const ApplyFailure kApplyFailures[] = {
    {"ProtectionFails", Call(1), 0, kProtectionFailedLine, false},
    {"ReprotectionFails", Call(2), 0, kVerificationFailedLine, true},
    {"ReadBackDiffers", 0, 2, kVerificationFailedLine, false},
    {"ProtectionThenVerificationOnlyFirstLine", Call(1) | Call(3), 0, kProtectionFailedLine, true},
};

void PrintTo(const ApplyFailure& f, std::ostream* os) {
    *os << f.name;
}

class ApplyFailures : public LimiterPatchTest, public testing::WithParamInterface<ApplyFailure> {};

// At most one failure line per arming, whatever fails next.
TEST_P(ApplyFailures, LogOneLatchedLine) {
    const ApplyFailure& f = GetParam();
    gFailProtectCalls = f.failingCalls;
    gTamperOnProtectCall = f.tamperCall;
    gTamperSite = Site();
    EXPECT_FALSE(ApplyLimiterPatch());
    EXPECT_EQ(limiter().patched, SiteIsNops()) << "patched follows the bytes";
    EXPECT_TRUE(limiter().failureLogged);
    EXPECT_EQ(NewLines(), std::vector<std::string>{f.line});
    // The results are not checked because they differ by case: after ProtectionFails, for example,
    // the first retry succeeds.
    for (int i = 0; i < 4; ++i) {
        ApplyLimiterPatch();
    }
    EXPECT_TRUE(NewLines().empty()) << "latched until the next arming";
    if (f.nopsWritten) {
        // The NOP that stands counts as patched, so that the unload restores it.
        EXPECT_TRUE(SiteIsNops());
        EXPECT_TRUE(limiter().patched);
        EXPECT_TRUE(RestoreLimiterPatch());
        EXPECT_TRUE(SiteIsOriginal());
    }
}

INSTANTIATE_TEST_SUITE_P(Limiter, ApplyFailures, testing::ValuesIn(kApplyFailures),
                         [](const testing::TestParamInfo<ApplyFailure>& info) {
                             return std::string(info.param.name);
                         });

// Only call 1 is set to fail and the retry begins with call 2, so it succeeds without the mask
// being cleared.
TEST_F(LimiterPatchTest, AFailedProtectionIsTriedAgainByTheNextCall) {
    gFailProtectCalls = Call(1);
    EXPECT_FALSE(ApplyLimiterPatch());
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_TRUE(ApplyLimiterPatch());
    EXPECT_TRUE(SiteIsNops());
    EXPECT_EQ(NewLines(), std::vector<std::string>{kProtectionFailedLine});
}

struct RestoreFailure {
    const char* name;
    uint64_t failingCalls; // counted from the restore's first call
    bool originalWritten;
};

const RestoreFailure kRestoreFailures[] = {
    {"ProtectionFails", Call(1), false},
    {"ReprotectionFails", Call(2), true},
};

void PrintTo(const RestoreFailure& f, std::ostream* os) {
    *os << f.name;
}

class RestoreFailures : public LimiterPatchTest,
                        public testing::WithParamInterface<RestoreFailure> {};

// A failed restore leaves the site counted as patched; when the game's bytes
// were written nonetheless, neither direction succeeds any more.
TEST_P(RestoreFailures, KeepTheSiteCountedAsPatched) {
    const RestoreFailure& f = GetParam();
    ASSERT_TRUE(ApplyLimiterPatch());
    // The apply has already used calls 1 and 2; without this reset the mask would name changes
    // already past and the restore would not fail.
    gProtectCalls = 0;
    gFailProtectCalls = f.failingCalls;
    EXPECT_FALSE(RestoreLimiterPatch());
    EXPECT_TRUE(limiter().patched);
    gFailProtectCalls = 0;
    if (f.originalWritten) {
        EXPECT_TRUE(SiteIsOriginal());
        // The flag says patched but the bytes are the game's, so both calls refuse before changing
        // any protection.
        EXPECT_FALSE(ApplyLimiterPatch());
        EXPECT_FALSE(RestoreLimiterPatch());
        EXPECT_EQ(gProtectCalls, 2) << "nothing written after the failed restore";
    } else {
        EXPECT_TRUE(SiteIsNops());
        EXPECT_TRUE(RestoreLimiterPatch());
        EXPECT_TRUE(SiteIsOriginal());
    }
    EXPECT_TRUE(NewLines().empty()) << "the restore logs nothing itself";
}

INSTANTIATE_TEST_SUITE_P(Limiter, RestoreFailures, testing::ValuesIn(kRestoreFailures),
                         [](const testing::TestParamInfo<RestoreFailure>& info) {
                             return std::string(info.param.name);
                         });

// A new arming clears the latch.
TEST_F(LimiterPatchTest, ArmingClearsTheLatch) {
    // The first apply stops at call 1, so the second bit is there to fail the apply after the new
    // arming.
    gFailProtectCalls = Call(1) | Call(2);
    EXPECT_FALSE(ApplyLimiterPatch());
    EXPECT_EQ(NewLines(), std::vector<std::string>{kProtectionFailedLine});
    ResetControllerRecord();
    ASSERT_EQ(Arm(), 2);
    NewLines();
    EXPECT_FALSE(ApplyLimiterPatch());
    EXPECT_EQ(NewLines(), std::vector<std::string>{kProtectionFailedLine});
}

} // namespace
