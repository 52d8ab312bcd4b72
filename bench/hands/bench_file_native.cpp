/*
 * The POSIX side of the benchmark's platform calls: files go through C stdio, and the loader and
 * the pose are reached by calling ReadHandCache and PoseThumbWith directly. PlainRead and LoadHand
 * open and close the file in the same way, so the two times differ by what happens between those
 * calls.
 */
#include "bench_file.h"

#include "hands/hand_cache.h"
#include "hands/thumb_pose.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

std::string ScratchFilePath() {
    const char* temp = std::getenv("TMPDIR");
    return std::string(temp != nullptr ? temp : "/tmp") + "/tvh-bench-hand-" +
           std::to_string(getpid()) + ".tvh";
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = std::fwrite(data, 1, size, file) == size;
    // fclose comes first in the condition so that the file is closed after a short write too; its
    // result counts because buffered bytes may only reach the file there.
    return std::fclose(file) == 0 && written;
}

void RemoveFile(const std::string& path) {
    unlink(path.c_str());
}

bool PlainRead(const std::string& path, void* target, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    bool read = std::fread(target, 1, size, file) == size;
    std::fclose(file);
    return read;
}

bool LoadHand(const std::string& path, HandMesh& mesh) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    bool loaded = ReadHandCache(file, mesh);
    std::fclose(file);
    return loaded;
}

void PoseHand(HandMesh& mesh, float side, float angle, float x, float y, float z) {
    PoseThumbWith(mesh, side, angle, x, y, z);
}

const char* LoaderName() {
    return "ReadHandCache on fopen";
}
