/*
 * Checks the hand cache reader against files built in memory by EncodeHandCache and then damaged
 * in one chosen way. One table asks whether a file loads or is refused, a second where the reader
 * leaves the stream and whether it allocated, and two plain tests cover loading over an earlier
 * hand and running out of memory. A loaded mesh is compared with the mesh it was encoded from, a
 * refused one must own no arrays. The allocation checks rely on the replaced operator new, so
 * allocation_counter.cpp has to be linked in.
 */
#include "allocation_counter.h"
#include "hands/hand_cache.h"
#include "stored_hand_file.h"
#include "test_meshes.h"

#include <ostream>
#include <gtest/gtest.h>

#include <string>

namespace {

struct Shape {
    uint32_t vertexCount, indexCount, width, height;
};

// Small enough to work out by hand, with a different number in each place so that swapped counts
// show up. Seven indices are deliberately not whole triangles: the reader is expected to accept
// that.
constexpr Shape kSmall{4, 7, 3, 2};

void SetU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

// Byte offsets of the four 32-bit counts, right behind the eight magic bytes; the data starts at
// 24.
enum HeaderField : size_t { kV = 8, kI = 12, kW = 16, kH = 20 };

using Edit = void (*)(std::vector<uint8_t>&);

// One file to try: the mesh of the given shape is encoded, and the members below that are set
// change the bytes. BytesOf applies them in a fixed order, with the cut last. The name becomes
// part of the test's name, so it has to be unique and made of letters and digits.
struct FileCase {
    std::string name;
    Shape shape;
    bool loads;
    Edit edit = nullptr;
    size_t keepBytes = SIZE_MAX; // the file is cut to this many bytes
    size_t field = 0;            // when not 0, the header field at this offset...
    uint32_t value = 0;          // ...is set to this value
    size_t magicByte = SIZE_MAX; // when set, this magic byte has its case bit flipped
};

// googletest finds this by overload and prints the name instead of the raw bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

std::string PrintCase(const testing::TestParamInfo<FileCase>& info) {
    return info.param.name;
}

std::vector<FileCase> FileCases() {
    std::vector<FileCase> cases = {
        {"ExactSize", kSmall, true},
        {"OneTrailingByte", kSmall, true, [](std::vector<uint8_t>& b) { b.push_back(0x5A); }},
        {"ManyTrailingBytesAndASecondHeader", kSmall, true,
         [](std::vector<uint8_t>& b) {
             // A copy is needed because a vector must not be given a range of itself to insert.
             std::vector<uint8_t> again = b;
             b.insert(b.end(), again.begin(), again.end());
             b.insert(b.end(), 5000, 0xFF);
         }},
        {"OneByteShort", kSmall, false, [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"EndsInsideTheVertices", kSmall, false, nullptr, 24 + 20 * 2 + 7},
        {"EndsAfterTheVertices", kSmall, false, nullptr, 24 + 20 * 4},
        {"EndsInsideTheIndices", kSmall, false, nullptr, 24 + 20 * 4 + 4 * 3 + 2},
        {"EndsAfterTheIndices", kSmall, false, nullptr, 24 + 20 * 4 + 4 * 7},
        {"EndsInsideTheTexels", kSmall, false, nullptr, 24 + 20 * 4 + 4 * 7 + 13},
        {"LowerCaseMagic", kSmall, false,
         [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "tvrhand1", 8); }},
        {"NextVersionMagic", kSmall, false,
         [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "TVRHAND2", 8); }},
        {"TerminatedMagic", kSmall, false, [](std::vector<uint8_t>& b) { b[7] = 0; }},
        {"MaximumVertexCount", {100000, 3, 1, 1}, true},
        {"MaximumIndexCount", {3, 1000000, 1, 1}, true},
        {"MaximumWidth", {3, 3, 4096, 1}, true},
        {"MaximumHeight", {3, 3, 1, 4096}, true},
        {"EveryCountAtItsMaximum", {100000, 1000000, 4096, 4096}, true},
        {"VertexCountOverItsLimit", {100001, 3, 1, 1}, false},
        {"IndexCountOverItsLimit", {3, 1000001, 1, 1}, false},
        {"WidthOverItsLimit", {3, 3, 4097, 1}, false},
        {"HeightOverItsLimit", {3, 3, 1, 4097}, false},
        {"OneVertexOneIndexOneTexel", {1, 1, 1, 1}, true},
        {"TwoIndices", {3, 2, 1, 1}, true},
        {"FourIndices", {3, 4, 2, 2}, true},
    };
    const std::pair<const char*, size_t> fields[] = {{"V", kV}, {"I", kI}, {"W", kW}, {"H", kH}};
    for (auto [name, offset] : fields) {
        // A std::string, since two character pointers cannot be joined with +.
        std::string field = name;
        cases.push_back({"Zero" + field, kSmall, false, nullptr, SIZE_MAX, offset, 0});
        // Compared as signed, these would pass the upper limit.
        cases.push_back({"TopBit" + field, kSmall, false, nullptr, SIZE_MAX, offset, 0x80000000u});
        cases.push_back({"AllBits" + field, kSmall, false, nullptr, SIZE_MAX, offset, 0xFFFFFFFFu});
    }
    // Field 0 means that no count is changed, so the magic byte is the only difference.
    for (size_t byte = 0; byte < 8; ++byte) {
        cases.push_back({"MagicByte" + std::to_string(byte) + "Differs", kSmall, false, nullptr,
                         SIZE_MAX, 0, 0, byte});
    }
    // Each length below the 24-byte header, the empty file included.
    for (size_t size = 0; size < 24; ++size) {
        cases.push_back({"Only" + std::to_string(size) + "Bytes", kSmall, false, nullptr, size});
    }
    return cases;
}

std::vector<uint8_t> BytesOf(const FileCase& c, const HandMesh& source) {
    std::vector<uint8_t> bytes = EncodeHandCache(source);
    if (c.edit != nullptr) {
        c.edit(bytes);
    }
    if (c.field != 0) {
        SetU32(bytes, c.field, c.value);
    }
    if (c.magicByte != SIZE_MAX) {
        // For a letter this swaps the case, so T (0x54) becomes t (0x74); the digit 1 (0x31)
        // becomes the control character 0x11.
        bytes[c.magicByte] ^= 0x20;
    }
    if (c.keepBytes < bytes.size()) {
        bytes.resize(c.keepBytes);
    }
    return bytes;
}

void ExpectHolds(const HandMesh& loaded, const HandMesh& source) {
    ExpectLoadedAs(loaded, source);
    EXPECT_EQ(loaded.vertexBuffer, nullptr);
    EXPECT_EQ(loaded.indexBuffer, nullptr);
    EXPECT_EQ(loaded.textureView, nullptr);
}

// Looks at capacity and not size, so arrays that were merely cleared but still own memory fail the
// check.
void ExpectNoArrays(const HandMesh& mesh) {
    EXPECT_EQ(mesh.vertices.capacity(), 0u);
    EXPECT_EQ(mesh.restVertices.capacity(), 0u);
    EXPECT_EQ(mesh.indices.capacity(), 0u);
    EXPECT_EQ(mesh.pixels.capacity(), 0u);
}

class HandCacheFile : public testing::TestWithParam<FileCase> {};

TEST_P(HandCacheFile, LoadsOrIsRefused) {
    const FileCase& c = GetParam();
    HandMesh source =
        PatternMesh(c.shape.vertexCount, c.shape.indexCount, c.shape.width, c.shape.height);
    StoredHandFile file(BytesOf(c, source));
    HandMesh mesh;
    ASSERT_EQ(file.LoadInto(mesh), c.loads);
    if (c.loads) {
        ExpectHolds(mesh, source);
    } else {
        ExpectNoArrays(mesh);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HandCacheFile, testing::ValuesIn(FileCases()), PrintCase);

// 24 + 80 + 28 + 24 = 156 bytes: header, four vertices of 20 bytes, seven indices of 4 and six
// texels of 4.
constexpr long kSmallFileSize = 24 + 20 * 4 + 4 * 7 + 4 * 3 * 2;

// Where the reader leaves the stream: it never reads past the texels, and it
// stops at the first test that fails.
struct StopCase {
    const char* name;
    size_t field;
    uint32_t value;
    long stopsAt;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class HandCacheReadStops : public testing::TestWithParam<StopCase> {};

TEST_P(HandCacheReadStops, AtTheExpectedByte) {
    const StopCase& c = GetParam();
    HandMesh source =
        PatternMesh(kSmall.vertexCount, kSmall.indexCount, kSmall.width, kSmall.height);
    std::vector<uint8_t> bytes = EncodeHandCache(source);
    // Gives the stream something to read behind the texels, so a reader that takes too much ends
    // at a later position instead of at the end of the file.
    bytes.insert(bytes.end(), 300, 0xEE);
    if (c.field == 0) {
        bytes[c.value] ^= 0x01;
    } else {
        SetU32(bytes, c.field, c.value);
    }
    StoredHandFile stored(bytes);
    std::FILE* file = stored.Open();
    ASSERT_NE(file, nullptr);
    HandMesh mesh;
    // Taken after the file is open and the mesh exists, so that only operator new calls made
    // during ReadHandCache are counted.
    int64_t allocationsBefore = AllocationCalls();
    bool loaded = ReadHandCache(file, mesh);
    int64_t allocations = AllocationCalls() - allocationsBefore;
    EXPECT_EQ(std::ftell(file), c.stopsAt);
    EXPECT_EQ(loaded, c.stopsAt == kSmallFileSize);
    // A refused header asks for no memory, however large its counts.
    if (!loaded) {
        EXPECT_EQ(allocations, 0);
    }
    std::fclose(file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandCacheReadStops,
    testing::Values(
        StopCase{"WholeFile", kI, 7, kSmallFileSize}, StopCase{"BadMagicFirstByte", 0, 0, 8},
        StopCase{"BadMagicLastByte", 0, 7, 8}, StopCase{"ZeroVertexCount", kV, 0, 24},
        StopCase{"ZeroHeight", kH, 0, 24}, StopCase{"WidthOverItsLimit", kW, 4097, 24},
        StopCase{"TopBitV", kV, 0x80000000u, 24}, StopCase{"TopBitI", kI, 0x80000000u, 24},
        StopCase{"TopBitW", kW, 0x80000000u, 24}, StopCase{"AllBitsH", kH, 0xFFFFFFFFu, 24}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The second hand is smaller than the first in every count, so anything left over from the first
// load would show as a wrong size.
TEST(HandCacheLoad, IntoAMeshThatHeldAnotherHandReplacesEverything) {
    HandMesh first = PatternMesh(9, 12, 4, 4);
    HandMesh second =
        PatternMesh(kSmall.vertexCount, kSmall.indexCount, kSmall.width, kSmall.height);
    for (VertexPT& v : second.vertices) {
        // Moves the second hand away from the pattern, so its vertices cannot pass for those of
        // the first.
        v.position[0] += 1.0f;
    }
    second.restVertices = second.vertices;
    StoredHandFile firstFile(EncodeHandCache(first));
    StoredHandFile secondFile(EncodeHandCache(second));
    HandMesh mesh;
    ASSERT_TRUE(firstFile.LoadInto(mesh));
    ASSERT_TRUE(secondFile.LoadInto(mesh));
    ExpectHolds(mesh, second);
}

// Memory for the arrays may be refused at any of the loader's allocations: the
// load then fails, leaves nothing allocated and throws nothing, and a later
// load with memory to spare succeeds.
TEST(HandCacheLoad, RefusedMemoryFailsTheLoadAndLeaksNothing) {
    HandMesh source = PatternMesh(500, 900, 16, 8);
    StoredHandFile file(EncodeHandCache(source));
    int failedLoads = 0;
    // Refuses a later allocation on each round. The first round that loads made fewer allocations
    // than refused, so its countdown never ran out and the loop can stop; 16 only bounds the
    // search.
    for (int64_t refused = 1; refused <= 16; ++refused) {
        HandMesh mesh;
        // Read with the mesh already made and before the countdown is armed, so the later
        // comparison covers just the load.
        int64_t liveBefore = LiveAllocations();
        FailAllocationNumber(refused);
        bool loaded = false;
        EXPECT_NO_THROW(loaded = file.LoadInto(mesh)) << "allocation " << refused;
        // Disarmed before anything else allocates; otherwise, after a successful load, the rest of
        // the countdown would hit the checks below.
        FailAllocationNumber(0);
        if (loaded) {
            ExpectHolds(mesh, source);
            break;
        }
        ++failedLoads;
        ExpectNoArrays(mesh);
        EXPECT_EQ(LiveAllocations(), liveBefore) << "allocation " << refused;
    }
    // vertices, indices, pixels and the rest copy each need their own memory.
    EXPECT_GE(failedLoads, 4);
    HandMesh mesh;
    ASSERT_TRUE(file.LoadInto(mesh));
    ExpectHolds(mesh, source);
}

} // namespace
