/*
 * Writes the given bytes to a uniquely named temporary file, reads them through ReadHandCache on a
 * fresh stream for each load, and unlinks the file on destruction.
 */
#include "stored_hand_file.h"

#include "hands/hand_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

StoredHandFile::StoredHandFile(const std::vector<uint8_t>& bytes) {
    const char* temp = std::getenv("TMPDIR");
    std::string pattern = std::string(temp != nullptr ? temp : "/tmp") + "/tvh-hand-XXXXXX";
    // mkstemp fills in the X's in place, so pattern holds the real name only after this call. On
    // failure path_ stays empty and the destructor unlinks nothing.
    int descriptor = mkstemp(pattern.data());
    EXPECT_GE(descriptor, 0);
    if (descriptor < 0) {
        return;
    }
    path_ = pattern;
    std::FILE* file = fdopen(descriptor, "wb");
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}

StoredHandFile::~StoredHandFile() {
    if (!path_.empty()) {
        unlink(path_.c_str());
    }
}

bool StoredHandFile::LoadInto(HandMesh& mesh) {
    std::FILE* file = Open();
    if (file == nullptr) {
        return false;
    }
    bool loaded = ReadHandCache(file, mesh);
    std::fclose(file);
    return loaded;
}

std::FILE* StoredHandFile::Open() {
    return std::fopen(path_.c_str(), "rb");
}
