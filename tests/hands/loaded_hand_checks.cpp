/*
 * Shared checks for the loading tests: one compares a loaded mesh with its source, the other
 * probes whether a file is still open.
 */
#include "loaded_hand_checks.h"

#include "test_meshes.h"

#include <gtest/gtest.h>

#include <windows.h>

void ExpectLoadedAs(const HandMesh& loaded, const HandMesh& source) {
    EXPECT_EQ(loaded.width, source.width);
    EXPECT_EQ(loaded.height, source.height);
    EXPECT_TRUE(SameBytes(loaded.vertices, source.vertices));
    // Compared with the source's vertices, so the source need not have its own rest copy filled
    // in.
    EXPECT_TRUE(SameBytes(loaded.restVertices, source.vertices));
    EXPECT_TRUE(SameBytes(loaded.indices, source.indices));
    EXPECT_TRUE(SameBytes(loaded.pixels, source.pixels));
}

bool NobodyHoldsOpen(const std::wstring& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(handle);
    return true;
}
