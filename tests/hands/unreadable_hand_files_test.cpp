/*
 * Puts an obstacle where a hand file should be and checks that LoadHandCache fails without keeping
 * memory. One table blocks a single path, then clears it and loads the same path, which shows that
 * the failure left no lasting effect. The other loads a left hand, changes the right file and
 * checks that the left mesh is still whole. Each table entry holds a function that may return a
 * FileHolder; the test keeps that holder alive across the failing load, because the hold lasts
 * only until it is released.
 */
#include "allocation_counter.h"
#include "file_holder.h"
#include "hands/hand_cache.h"
#include "hands/hand_meshes.h"
#include "scenario.h"
#include "test_meshes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// Hand files that cannot be read: held open by another process that shares
// nothing, folders where the files should be, and the right file going away
// after the left one has loaded. The load fails, frees what it took and leaves
// the other hand alone.

namespace fs = std::filesystem;

namespace {

// Big enough that the arrays are real allocations of some size.
HandMesh SourceHand(uint32_t seed) {
    // The seed changes the vertex count, so the left hand (301) and the right hand (302) differ in
    // size as well as in place.
    return PatternMesh(300 + seed, 900, 64, 32);
}

void ExpectNoArrays(const HandMesh& mesh) {
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_TRUE(mesh.restVertices.empty());
    EXPECT_TRUE(mesh.indices.empty());
    EXPECT_TRUE(mesh.pixels.empty());
}

// Fails the load and counts what stayed allocated across it.
int64_t AllocationsLeftByLoad(const std::wstring& path, HandMesh& mesh) {
    // The mesh belongs to the caller and outlives the second count, so arrays left in it by a
    // failed load show up in the difference.
    int64_t before = LiveAllocations();
    EXPECT_FALSE(LoadHandCache(path, mesh));
    return LiveAllocations() - before;
}

// What stands at the hand file's path. A holder, when there is one, keeps it
// that way until it is released.
struct Obstacle {
    const char* name;
    std::function<std::unique_ptr<FileHolder>(const std::wstring& path)> make;
};

void PrintTo(const Obstacle& obstacle, std::ostream* out) {
    *out << obstacle.name;
}

std::unique_ptr<FileHolder> HeldWith(const std::wstring& path, DWORD access) {
    auto holder = std::make_unique<FileHolder>(path, access);
    // Checked here so that a hold that never took effect is reported as such, and not as a load
    // that unexpectedly succeeded.
    EXPECT_TRUE(holder->holding()) << "the other process could not open the file";
    return holder;
}

Obstacle HeldFile(const char* name, DWORD access) {
    // The function runs inside the test, since the path is not known when the table is built. The
    // file it writes is a complete hand file, so the hold alone has to make the load fail.
    return {name, [access](const std::wstring& path) {
                EXPECT_TRUE(WriteHandFile(path, SourceHand(0)));
                return HeldWith(path, access);
            }};
}

// A folder stays in place without help, so there is no holder to return and the tests skip the
// release.
std::unique_ptr<FileHolder> MakeFolder(const std::wstring& path) {
    EXPECT_TRUE(fs::create_directory(fs::path(path)));
    return nullptr;
}

class UnreadableHandFile : public testing::TestWithParam<Obstacle> {};

TEST_P(UnreadableHandFile, FailsFreeingEverythingAndLoadsOnceTheObstacleIsGone) {
    ScenarioFolder folder;
    std::wstring path = folder.File(L"vesk_tl.tvh");
    std::unique_ptr<FileHolder> holder = GetParam().make(path);
    HandMesh mesh;
    EXPECT_EQ(AllocationsLeftByLoad(path, mesh), 0);
    ExpectNoArrays(mesh);
    EXPECT_FALSE(LoadHandCache(path, mesh)) << "the second try as well";

    // The release comes before the cleanup, because Windows will not remove a folder that another
    // process holds open without sharing deletion.
    if (holder != nullptr) {
        EXPECT_TRUE(holder->Release());
    }
    if (fs::is_directory(fs::path(path))) {
        fs::remove_all(fs::path(path));
    }
    // Only the folder cases reach this write. A file that was merely held still exists and is
    // loaded as it stands, which shows that the failed loads did not alter it.
    if (!fs::exists(fs::path(path))) {
        ASSERT_TRUE(WriteHandFile(path, SourceHand(0)));
    }
    ASSERT_TRUE(LoadHandCache(path, mesh)) << "a failed load left the file unusable";
    ExpectLoadedAs(mesh, SourceHand(0));
    // Opening without sharing succeeds only if the loader closed its own handles, after the failed
    // loads as well as the good one.
    EXPECT_TRUE(NobodyHoldsOpen(path));
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, UnreadableHandFile,
    testing::Values(HeldFile("HeldForReading", GENERIC_READ),
                    HeldFile("HeldForWriting", GENERIC_WRITE),
                    HeldFile("HeldForReadingAndWriting", GENERIC_READ | GENERIC_WRITE),
                    HeldFile("HeldForDeleting", DELETE), Obstacle{"FolderOfThatName", MakeFolder},
                    Obstacle{"FolderOfThatNameHeld",
                             [](const std::wstring& path) {
                                 MakeFolder(path);
                                 return HeldWith(path, GENERIC_READ);
                             }},
                    Obstacle{"FolderOfThatNameWithAHandFileInside",
                             [](const std::wstring& path) {
                                 MakeFolder(path);
                                 EXPECT_TRUE(WriteHandFile(path + L"\\vesk_tl.tvh", SourceHand(0)));
                                 return nullptr;
                             }}),
    [](const testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.name); });

// The left file has loaded; then the right one goes away or changes before its
// own load, as when a tool rewrites the pair while the game starts.
struct Change {
    const char* name;
    std::function<std::unique_ptr<FileHolder>(const std::wstring& dataFolder,
                                              const std::wstring& rightPath)>
        apply;
};

void PrintTo(const Change& change, std::ostream* out) {
    *out << change.name;
}

class RightFileChangesAfterTheLeftLoaded : public testing::TestWithParam<Change> {};

TEST_P(RightFileChangesAfterTheLeftLoaded, OnlyTheRightLoadFailsAndItKeepsNothing) {
    ScenarioFolder folder;
    std::wstring data = folder.DataFolder();
    ASSERT_TRUE(fs::create_directory(fs::path(data)));
    std::wstring leftPath = data + L"\\" + kLeftHandFileName;
    std::wstring rightPath = data + L"\\" + kRightHandFileName;
    HandMesh leftSource = SourceHand(1);
    ASSERT_TRUE(WriteHandFile(leftPath, leftSource));
    ASSERT_TRUE(WriteHandFile(rightPath, SourceHand(2)));

    HandMesh left;
    HandMesh right;
    ASSERT_TRUE(LoadHandCache(leftPath, left));
    // The change comes after the left load and before the right one; any earlier and
    // DataFolderRemoved would take the left file away too.
    std::unique_ptr<FileHolder> holder = GetParam().apply(data, rightPath);
    EXPECT_EQ(AllocationsLeftByLoad(rightPath, right), 0);
    ExpectNoArrays(right);
    ExpectLoadedAs(left, leftSource);
    if (holder != nullptr) {
        EXPECT_TRUE(holder->Release());
    }
}

std::unique_ptr<FileHolder> Delete(const std::wstring&, const std::wstring& rightPath) {
    EXPECT_TRUE(DeleteFileW(rightPath.c_str()));
    return nullptr;
}

// The file is cut to its first part: the header reads, the arrays are sized,
// and the data runs out.
std::unique_ptr<FileHolder> CutTo(const std::wstring& rightPath, size_t keep) {
    std::string bytes = ReadFileBytes(rightPath);
    // With keep at or above the size, substr would return the whole file and the load would
    // rightly succeed.
    EXPECT_GT(bytes.size(), keep);
    EXPECT_TRUE(WriteFileBytes(rightPath, bytes.substr(0, keep)));
    return nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RightFileChangesAfterTheLeftLoaded,
    testing::Values(Change{"Deleted", Delete},
                    Change{"ReplacedByAFolder",
                           [](const std::wstring& data, const std::wstring& rightPath) {
                               // The file has to go first, since create_directory cannot make a
                               // folder where a file of that name stands.
                               Delete(data, rightPath);
                               return MakeFolder(rightPath);
                           }},
                    Change{"HeldByAnotherProcess",
                           [](const std::wstring&, const std::wstring& rightPath) {
                               return HeldWith(rightPath, GENERIC_READ | GENERIC_WRITE);
                           }},
                    Change{"CutInsideTheTexels",
                           [](const std::wstring&, const std::wstring& rightPath) {
                               // The arguments must match SourceHand(2): 300 + 2 vertices, 900
                               // indices and 64 by 32 pixels. The file then ends 100 bytes short.
                               return CutTo(rightPath,
                                            size_t(HandCacheFileSize(302, 900, 64, 32) - 100));
                           }},
                    Change{"CutInsideTheHeader",
                           [](const std::wstring&, const std::wstring& rightPath) {
                               return CutTo(rightPath, 14);
                           }},
                    Change{"Emptied",
                           [](const std::wstring&, const std::wstring& rightPath) {
                               return CutTo(rightPath, 0);
                           }},
                    Change{"DataFolderRemoved",
                           [](const std::wstring& data, const std::wstring&) {
                               fs::remove_all(fs::path(data));
                               return nullptr;
                           }},
                    Change{"DataFolderReplacedByAFile",
                           [](const std::wstring& data, const std::wstring&) {
                               fs::remove_all(fs::path(data));
                               // The data path now names a file, so rightPath points below
                               // something that is not a folder and cannot be opened.
                               EXPECT_TRUE(WriteFileBytes(data, "TVRHAND1"));
                               return nullptr;
                           }}),
    [](const testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

} // namespace
