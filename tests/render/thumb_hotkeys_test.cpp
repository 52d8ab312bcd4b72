/*
 * Feeds sets of held keys to PollThumbHotkeys and checks the effects: the thumb settings, the
 * beeps, the log lines, the ini text and the vertex buffers of both hands. The fixture writes the
 * hands and the ini, initialises the renderer and marks the log, so that a test sees only its own
 * lines. What counts is the change from one poll to the next, so a test polls with no keys to let
 * them go before pressing again. Parameterized suites cover single presses and clamps, keys that
 * share an action, and a refused buffer creation.
 */
#include "fake_keyboard.h"

#include "config/hand_settings.h"
#include "hands/hand_meshes.h"
#include "hands/thumb_pose.h"
#include "module/platform.h"
#include "render/renderer_init.h"
#include "render/renderer_state.h"
#include "render/thumb_hotkeys.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

// The thumb hotkeys with the keyboard and the beep behind the platform seam, on
// a renderer initialised on a real device.

namespace {

// Three offsets and an angle, in the order x, y, z, angle that the brace-initialised cases rely
// on.
struct Thumb {
    float x, y, z, angle;
};

Thumb CurrentThumb() {
    const HandSettings& s = gHandSettings;
    return Thumb{s.ThumbOffsetX, s.ThumbOffsetY, s.ThumbOffsetZ, s.ThumbAngleOffset};
}

// Sets a starting thumb directly, without a key press. The settings are stored first because
// PoseThumb is handed only the mesh and a side sign, 1 for left and -1 for right.
void SetThumb(const Thumb& t) {
    gHandSettings.ThumbOffsetX = t.x;
    gHandSettings.ThumbOffsetY = t.y;
    gHandSettings.ThumbOffsetZ = t.z;
    gHandSettings.ThumbAngleOffset = t.angle;
    PoseThumb(gLeftHandMesh, 1.0f);
    PoseThumb(gRightHandMesh, -1.0f);
}

// Compares bit patterns rather than values: a NaN matches the same NaN, while 0 and -0 differ.
// Expected values must therefore be computed with the same float steps as the code under test.
bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

::testing::AssertionResult ThumbIs(const Thumb& expected) {
    Thumb now = CurrentThumb();
    if (SameBits(now.x, expected.x) && SameBits(now.y, expected.y) && SameBits(now.z, expected.z) &&
        SameBits(now.angle, expected.angle)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "thumb (" << now.x << ", " << now.y << ", " << now.z << ", " << now.angle
           << "), expected (" << expected.x << ", " << expected.y << ", " << expected.z << ", "
           << expected.angle << ")";
}

// Builds the exact log text for a change, with four decimals for the offsets, enough to show a
// 0.0025 step, and one for the angle.
std::string ChangedLine(const Thumb& t) {
    char line[160];
    std::snprintf(line, sizeof line, "Thumb position changed: x=%.4f y=%.4f z=%.4f angle=%.1f", t.x,
                  t.y, t.z, t.angle);
    return line;
}

// Copies the mesh's vertices as raw bytes, so they can be compared with the contents of a vertex
// buffer and kept as a snapshot while the mesh changes.
std::vector<uint8_t> VertexBytes(const HandMesh& mesh) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(mesh.vertices.data());
    return std::vector<uint8_t>(bytes, bytes + mesh.vertices.size() * sizeof(VertexPT));
}

class ThumbHotkeys : public FakeKeysFixture {
  protected:
    void SetUp() override {
        FakeKeysFixture::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so it has to be checked
        // here before the scene and device are used.
        if (HasFatalFailure()) {
            return;
        }
        // The files must be in place before the renderer is initialised. Ini() is virtual, so a
        // derived fixture can choose the starting settings.
        WriteHands(ThumbHand(true), ThumbHand(false), Ini());
        ASSERT_TRUE(InitHandRenderer(device.get()));
        MarkLog();
    }
    virtual std::string Ini() { return "[Hands]\r\nScalePercent=120\r\nOther=kept\r\n"; }

    // One poll with exactly these keys down.
    void Poll(std::set<int> keys) {
        HoldKeys(std::move(keys));
        PollThumbHotkeys();
    }
};

// The order is left, right, down, up, then both minus keys, both plus keys and both zero keys. The
// second poll shows that a pressed key does not cut the reading short: the full list appears again
// after the first.
TEST_F(ThumbHotkeys, ReadsTheTenKeysInOrderOnEveryPoll) {
    const std::vector<int> order = {0x25, 0x27, 0x28, 0x26, 0xBD, 0x6D, 0xBB, 0x6B, 0x60, 0x30};
    Poll({});
    EXPECT_EQ(KeysRead(), order);
    Poll({VK_LEFT});
    std::vector<int> twice = order;
    twice.insert(twice.end(), order.begin(), order.end());
    EXPECT_EQ(KeysRead(), twice);
}

// Five polls with the key held give one step, x = 0.0025, and one beep. After a poll without keys,
// two more held polls add a single further step, to 0.0050.
TEST_F(ThumbHotkeys, AHeldKeyMovesOneStepAndANewPressOneMore) {
    for (int i = 0; i < 5; ++i) {
        Poll({VK_RIGHT});
    }
    EXPECT_TRUE(ThumbIs({0.0025f, 0, 0, 0}));
    EXPECT_EQ(gBeeps, std::vector<UINT>{MB_OK});
    Poll({});
    Poll({VK_RIGHT});
    Poll({VK_RIGHT});
    EXPECT_TRUE(ThumbIs({0.0025f + 0.0025f, 0, 0, 0}));
    EXPECT_EQ(gBeeps, (std::vector<UINT>{MB_OK, MB_OK}));
    EXPECT_EQ(NewLines(), (std::vector<std::string>{
                              "Thumb position changed: x=0.0025 y=0.0000 z=0.0000 angle=0.0",
                              "Thumb position changed: x=0.0050 y=0.0000 z=0.0000 angle=0.0"}));
}

// Before the first poll the keys count as up, so a key already down then is a fresh press.
TEST_F(ThumbHotkeys, AKeyHeldAtTheFirstPollCountsAsANewPress) {
    Poll({VK_UP});
    EXPECT_TRUE(ThumbIs({0, 0.0025f, 0, 0}));
}

// One poll from a starting thumb with keys pressed anew.
struct PressCase {
    // Also becomes the test's name suffix, so it must be unique and made of letters and digits.
    const char* name;
    Thumb start;
    std::set<int> keys;
    Thumb expected;
    // States whether the poll should have effects at all: beep, log line, new buffers and a
    // rewritten ini, or none of them.
    bool changed;
};

void PrintTo(const PressCase& c, std::ostream* out) {
    *out << c.name;
}

class Presses : public ThumbHotkeys, public ::testing::WithParamInterface<PressCase> {};

TEST_P(Presses, ApplyInOrderWithTheirClampsAndActOnlyOnAChange) {
    const PressCase& c = GetParam();
    SetThumb(c.start);
    ID3D11Buffer* oldLeft = gLeftHandMesh.vertexBuffer;
    ID3D11Buffer* oldRight = gRightHandMesh.vertexBuffer;
    // The extra references keep the old buffers alive after the renderer lets go of them. Their
    // count can then be checked to be 1, the test's own, and a new buffer cannot reuse an old
    // address and look unchanged.
    oldLeft->AddRef();
    oldRight->AddRef();
    const std::string iniBefore = IniText();
    const int buffersBefore = device->CallCount("CreateBuffer");

    Poll(c.keys);
    EXPECT_TRUE(ThumbIs(c.expected));
    if (c.changed) {
        EXPECT_EQ(gBeeps, std::vector<UINT>{MB_OK});
        // The text printed for a NaN differs between C libraries, so the log line is not compared
        // in that case.
        if (!std::isnan(c.expected.x)) {
            EXPECT_EQ(NewLines(), std::vector<std::string>{ChangedLine(c.expected)});
        }
        EXPECT_NE(gLeftHandMesh.vertexBuffer, oldLeft);
        EXPECT_NE(gRightHandMesh.vertexBuffer, oldRight);
        EXPECT_EQ(RefCount(oldLeft), 1u) << "the old left buffer was not released";
        EXPECT_EQ(RefCount(oldRight), 1u) << "the old right buffer was not released";
        EXPECT_NE(IniText(), iniBefore);
    } else {
        EXPECT_TRUE(gBeeps.empty());
        EXPECT_TRUE(NewLines().empty());
        EXPECT_EQ(gLeftHandMesh.vertexBuffer, oldLeft);
        EXPECT_EQ(gRightHandMesh.vertexBuffer, oldRight);
        EXPECT_EQ(device->CallCount("CreateBuffer"), buffersBefore);
        EXPECT_EQ(IniText(), iniBefore) << "written without a change";
    }
    oldLeft->Release();
    oldRight->Release();
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sums such as 0.001f + 0.0025f are left as expressions so that they round exactly as the code's
// own addition does. Each step is clamped before the next key applies: from -0.08, left stays at
// -0.08 and right then gives -0.0775, whereas clamping only the total would change nothing.
// Likewise 0.079 plus a step is 0.0815 and ends at 0.08. The NaN case counts as changed because a
// NaN never equals itself.
INSTANTIATE_TEST_SUITE_P(
    Keys, Presses,
    ::testing::Values(
        PressCase{"Left", {0, 0, 0, 0}, {VK_LEFT}, {-0.0025f, 0, 0, 0}, true},
        PressCase{"LeftThenRightCancel", {0, 0, 0, 0}, {VK_LEFT, VK_RIGHT}, {0, 0, 0, 0}, false},
        PressCase{"LeftClampedThenRightAtTheLowerBound",
                  {-0.08f, 0, 0, 0},
                  {VK_LEFT, VK_RIGHT},
                  {-0.08f + 0.0025f, 0, 0, 0},
                  true},
        PressCase{"RightAtTheUpperBoundChangesNothing",
                  {0.08f, 0, 0, 0},
                  {VK_RIGHT},
                  {0.08f, 0, 0, 0},
                  false},
        PressCase{"LeftAtTheLowerBoundChangesNothing",
                  {-0.08f, 0.01f, 0, 3},
                  {VK_LEFT},
                  {-0.08f, 0.01f, 0, 3},
                  false},
        PressCase{
            "RightClampsJustBelowTheBound", {0.079f, 0, 0, 0}, {VK_RIGHT}, {0.08f, 0, 0, 0}, true},
        PressCase{"NotSnappedToTheStep",
                  {0.001f, 0, 0, 0},
                  {VK_RIGHT},
                  {0.001f + 0.0025f, 0, 0, 0},
                  true},
        PressCase{"DownAndUpOnY", {0, 0.01f, 0, 0}, {VK_DOWN}, {0, 0.01f - 0.0025f, 0, 0}, true},
        PressCase{"UpOnY", {0, 0.01f, 0, 0}, {VK_UP}, {0, 0.01f + 0.0025f, 0, 0}, true},
        PressCase{"MainRowMinusOnZ", {0, 0, 0, 0}, {VK_OEM_MINUS}, {0, 0, -0.0025f, 0}, true},
        PressCase{"KeypadMinusOnZ", {0, 0, 0, 0}, {VK_SUBTRACT}, {0, 0, -0.0025f, 0}, true},
        PressCase{"BothMinusKeysOneStep",
                  {0, 0, 0, 0},
                  {VK_OEM_MINUS, VK_SUBTRACT},
                  {0, 0, -0.0025f, 0},
                  true},
        PressCase{"MainRowPlusOnZ", {0, 0, 0, 0}, {VK_OEM_PLUS}, {0, 0, 0.0025f, 0}, true},
        PressCase{"KeypadPlusOnZ", {0, 0, 0, 0}, {VK_ADD}, {0, 0, 0.0025f, 0}, true},
        PressCase{"PlusAtTheUpperBound", {0, 0, 0.08f, 0}, {VK_ADD}, {0, 0, 0.08f, 0}, false},
        PressCase{
            "KeypadZeroResetsAll", {0.01f, -0.02f, 0.03f, 12}, {VK_NUMPAD0}, {0, 0, 0, 0}, true},
        PressCase{"MainRowZeroResetsTheAngle", {0, 0, 0, -7.5f}, {0x30}, {0, 0, 0, 0}, true},
        PressCase{"ZeroWhenAllAreZero", {0, 0, 0, 0}, {VK_NUMPAD0, 0x30}, {0, 0, 0, 0}, false},
        PressCase{
            "ZeroComesLast", {0.01f, 0, 0, 0}, {VK_RIGHT, VK_UP, VK_NUMPAD0}, {0, 0, 0, 0}, true},
        PressCase{"AllOffsetKeysTogether",
                  {0.01f, 0.02f, 0.03f, 5},
                  {VK_RIGHT, VK_DOWN, VK_ADD},
                  {0.01f + 0.0025f, 0.02f - 0.0025f, 0.03f + 0.0025f, 5},
                  true},
        PressCase{"ANotANumberCountsAsChanged", {kNaN, 0, 0, 0}, {VK_LEFT}, {kNaN, 0, 0, 0}, true}),
    [](const ::testing::TestParamInfo<PressCase>& info) { return info.param.name; });

struct PairCase {
    const char* name;
    // Virtual key codes of two keys that trigger the same action.
    int first;
    int second;
};

void PrintTo(const PairCase& c, std::ostream* out) {
    *out << c.name;
}

class KeyPairs : public ThumbHotkeys, public ::testing::WithParamInterface<PairCase> {};

// A press counts when the pair goes from both up to either down. Adding the second key while the
// first is held, then letting the first go, leaves the pair down throughout, so the beep count
// stays at 1. Only after a poll with both up does the second key act.
TEST_P(KeyPairs, ActAsOneKey) {
    const PairCase& c = GetParam();
    // No value is zero, so the zero keys have something to reset; from an all-zero thumb they
    // would change nothing and make no beep.
    const Thumb busy = {0.01f, 0.01f, 0.01f, 5};
    SetThumb(busy);
    Poll({c.first});
    EXPECT_EQ(gBeeps.size(), 1u);
    SetThumb(busy);
    Poll({c.first, c.second}); // the second while the first is held
    Poll({c.second});          // the first let go, the second still held
    EXPECT_EQ(gBeeps.size(), 1u) << "the second key counted as a new press";
    EXPECT_TRUE(ThumbIs(busy));
    Poll({});
    Poll({c.second});
    EXPECT_EQ(gBeeps.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyPairs,
                         ::testing::Values(PairCase{"Minus", VK_OEM_MINUS, VK_SUBTRACT},
                                           PairCase{"MinusReversed", VK_SUBTRACT, VK_OEM_MINUS},
                                           PairCase{"Plus", VK_OEM_PLUS, VK_ADD},
                                           PairCase{"Zero", VK_NUMPAD0, 0x30},
                                           PairCase{"ZeroReversed", 0x30, VK_NUMPAD0}),
                         [](const ::testing::TestParamInfo<PairCase>& info) {
                             return info.param.name;
                         });

// The expected mesh is posed separately from a fresh hand with the summed offsets, 0.0025 on each
// axis. Both the mesh in memory and the bytes read back from its buffer must match it, for each
// hand.
TEST_F(ThumbHotkeys, ANewPoseReachesBothVertexBuffers) {
    Poll({VK_RIGHT});
    Poll({VK_UP, VK_ADD});
    for (bool left : {true, false}) {
        HandMesh expected = ThumbHand(left);
        PoseThumbWith(expected, left ? 1.0f : -1.0f, 0, 0.0025f, 0.0025f, 0.0025f);
        const HandMesh& mesh = left ? gLeftHandMesh : gRightHandMesh;
        EXPECT_EQ(VertexBytes(mesh), VertexBytes(expected));
        EXPECT_EQ(ReadBuffer(scene.device, scene.context, mesh.vertexBuffer),
                  VertexBytes(expected));
    }
    // The description of the last buffer created: seven vertices of 20 bytes, 140 in all,
    // immutable because a new pose gets a new buffer instead of an update.
    const D3D11_BUFFER_DESC& desc = device->bufferDescs.back();
    EXPECT_EQ(desc.ByteWidth, 7u * 20);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_IMMUTABLE);
    EXPECT_EQ(desc.BindFlags, UINT(D3D11_BIND_VERTEX_BUFFER));
    EXPECT_EQ(desc.CPUAccessFlags, 0u);
    EXPECT_EQ(desc.MiscFlags, 0u);
}

// Three separate presses to the right give 0.0075 and one minus gives -0.0025. The settings the
// hotkeys do not touch must survive the rewrite of the ini.
TEST_F(ThumbHotkeys, TheValuesAreWrittenBackAndReadAgain) {
    for (int i = 0; i < 3; ++i) {
        Poll({VK_RIGHT});
        Poll({});
    }
    Poll({VK_SUBTRACT});
    std::string ini = IniText();
    EXPECT_NE(ini.find("ThumbOffsetX=0.007500"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ThumbOffsetY=0.000000"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ThumbOffsetZ=-0.002500"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ThumbAngleOffset=0.0"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ScalePercent=120"), std::string::npos) << "other keys stay";
    EXPECT_NE(ini.find("Other=kept"), std::string::npos) << "other keys stay";
    // Restoring the defaults first ensures that the values checked below come from the ini and are
    // not left over in memory. ScalePercent=120 reads back as 1.2.
    gHandSettings = kDefaultHandSettings;
    ReadHandSettings();
    EXPECT_TRUE(ThumbIs({0.0075f, 0, -0.0025f, 0}));
    EXPECT_EQ(gHandSettings.Scale, 1.2f);
}

struct RefusalCase {
    const char* name;
    int failingBuffer; // of the two new vertex buffers: 1 left, 2 right
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedBuffer : public ThumbHotkeys, public ::testing::WithParamInterface<RefusalCase> {
  protected:
    // Starts from a nonzero offset and angle, so that putting the old values back can be told
    // apart from a reset to zero.
    std::string Ini() override {
        return "[Hands]\r\nThumbAngleOffset=4.0\r\nThumbOffsetX=0.010000\r\n";
    }
};

TEST_P(RefusedBuffer, PutsTheOldValuesAndPoseBackAndSoundsTheErrorBeep) {
    const Thumb old = {0.01f, 0, 0, 4.0f};
    ASSERT_TRUE(ThumbIs(old));
    const std::vector<uint8_t> leftBefore = VertexBytes(gLeftHandMesh);
    const std::vector<uint8_t> rightBefore = VertexBytes(gRightHandMesh);
    ID3D11Buffer* oldLeft = gLeftHandMesh.vertexBuffer;
    ID3D11Buffer* oldRight = gRightHandMesh.vertexBuffer;
    const std::string iniBefore = IniText();
    device->failMethod = "CreateBuffer";
    // The failing call is an absolute number, so the calls already made are added. With 10 earlier
    // calls, the Left case fails call 11 and the Right case call 12, after the new left buffer
    // already exists.
    device->failOnCall = device->CallCount("CreateBuffer") + GetParam().failingBuffer;
    // Keeps the buffers made from here on reachable, so that the loop below can check that nothing
    // else still holds a reference to them.
    device->holdBuffers = true;

    Poll({VK_RIGHT, VK_UP});
    EXPECT_TRUE(ThumbIs(old));
    EXPECT_EQ(VertexBytes(gLeftHandMesh), leftBefore);
    EXPECT_EQ(VertexBytes(gRightHandMesh), rightBefore);
    EXPECT_EQ(gLeftHandMesh.vertexBuffer, oldLeft);
    EXPECT_EQ(gRightHandMesh.vertexBuffer, oldRight);
    // The old buffer must also keep its contents, not just its place in the mesh.
    EXPECT_EQ(ReadBuffer(scene.device, scene.context, oldLeft), leftBefore);
    for (ID3D11Buffer* made : device->heldBuffers) {
        EXPECT_EQ(RefCount(made), 1u) << "a new buffer was kept or leaked";
    }
    EXPECT_EQ(gBeeps, std::vector<UINT>{MB_ICONHAND});
    EXPECT_EQ(NewLines(), std::vector<std::string>{"Could not update the thumb position."});
    EXPECT_EQ(IniText(), iniBefore);

    // Holding the keys does not retry; a new press does.
    const int calls = device->CallCount("CreateBuffer");
    // A refused change still uses up the press: with the same keys held, no buffer is requested
    // and no second beep sounds.
    Poll({VK_RIGHT, VK_UP});
    EXPECT_EQ(device->CallCount("CreateBuffer"), calls);
    EXPECT_EQ(gBeeps.size(), 1u);
    Poll({});
    // Only right is pressed this time, so x moves one step from the restored 0.01 while y stays 0,
    // which shows that the failed up press left nothing behind.
    Poll({VK_RIGHT});
    EXPECT_TRUE(ThumbIs({0.01f + 0.0025f, 0, 0, 4.0f}));
    EXPECT_EQ(gBeeps, (std::vector<UINT>{MB_ICONHAND, MB_OK}));
}

INSTANTIATE_TEST_SUITE_P(Buffers, RefusedBuffer,
                         ::testing::Values(RefusalCase{"Left", 1}, RefusalCase{"Right", 2}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return info.param.name;
                         });

// With no device to create buffers on, the change is rolled back just as for a refused buffer,
// with the same beep and log line.
TEST_F(ThumbHotkeys, WithoutARendererDeviceAChangeIsUndone) {
    ID3D11Device* kept = gHandRenderer.device;
    gHandRenderer.device = nullptr;
    const std::vector<uint8_t> before = VertexBytes(gLeftHandMesh);
    Poll({VK_DOWN});
    // Put back right after the poll, before the checks, so that whatever runs after the test finds
    // the renderer with its device again.
    gHandRenderer.device = kept;
    EXPECT_TRUE(ThumbIs({0, 0, 0, 0}));
    EXPECT_EQ(VertexBytes(gLeftHandMesh), before);
    EXPECT_EQ(gBeeps, std::vector<UINT>{MB_ICONHAND});
    EXPECT_EQ(NewLines(), std::vector<std::string>{"Could not update the thumb position."});
}

} // namespace
