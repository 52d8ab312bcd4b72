/*
 * Writes the bytes into a scenario folder and loads them by path; folder_ is declared before
 * path_, so it exists when path_ is built.
 */
#include "stored_hand_file.h"

#include "hands/hand_meshes.h"

#include <gtest/gtest.h>

StoredHandFile::StoredHandFile(const std::vector<uint8_t>& bytes)
    : path_(folder_.File(L"vesk_tl.tvh")) {
    EXPECT_TRUE(WriteFileBytes(path_, std::string(bytes.begin(), bytes.end())));
}

StoredHandFile::~StoredHandFile() = default;

bool StoredHandFile::LoadInto(HandMesh& mesh) {
    return LoadHandCache(path_, mesh);
}

std::FILE* StoredHandFile::Open() {
    return _wfopen(path_.c_str(), L"rb");
}
