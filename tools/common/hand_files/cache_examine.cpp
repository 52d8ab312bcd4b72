/*
 * Examines a hand file and says in words why it is refused. InspectHandCacheFile reads the header,
 * lets DiagnoseHeader find the first failing test, then rewinds the same open file and leaves the
 * verdict to ReadHandCache; the diagnosis only supplies the wording. A false return means the file
 * could not be examined, while a refused file still returns true with accepted unset and rejection
 * filled. FindMeshProblems works separately on a mesh in memory and reports without changing it.
 */
#include "cache_examine.h"

#include "file_io.h"

#include "hand_geometry.h"
#include "hands/hand_cache.h"
#include "messages.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Copies the bytes because the offset need not be aligned for a uint32_t. Nothing is checked here:
// the caller must make sure that at + 4 bytes exist.
uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// The header as far as the file holds it, and the first of the reader's tests
// that fails (in the reader's order).
std::string DiagnoseHeader(const std::vector<uint8_t>& header, uint64_t fileSize,
                           CacheInspection& inspection) {
    // The length is tested first, so that memcmp never reads past a header shorter than 8 bytes.
    inspection.magicMatches =
        header.size() >= 8 && std::memcmp(header.data(), kHandCacheMagic, 8) == 0;
    if (!inspection.magicMatches) {
        return "the file does not start with \"TVRHAND1\"";
    }
    // Listed in file order: the loop reads them from offsets 8, 12, 16 and 20.
    uint32_t* fields[4] = {&inspection.vertexCount, &inspection.indexCount, &inspection.width,
                           &inspection.height};
    for (int i = 0; i < 4; ++i) {
        // A file of 14 bytes passes for i = 0, which needs 12, and stops at i = 1, which needs 16;
        // the vertex count is then kept and headerFieldsRead stays 1.
        if (header.size() < size_t{8} + 4 * (i + 1)) {
            return "the header ends early, after " + std::to_string(fileSize) + " bytes";
        }
        *fields[i] = ReadU32(header, 8 + 4 * i);
        inspection.headerFieldsRead = i + 1;
    }
    // Runs before the size is worked out, so counts that fail these tests never reach
    // HandCacheFileSize.
    switch (CheckHandCacheHeader(inspection.vertexCount, inspection.indexCount, inspection.width,
                                 inspection.height)) {
    case HandCacheHeaderFault::None:
        break;
    case HandCacheHeaderFault::NoVertices:
        return "the vertex count is 0";
    case HandCacheHeaderFault::NoIndices:
        return "the index count is 0";
    case HandCacheHeaderFault::NoWidth:
        return "the texture width is 0";
    case HandCacheHeaderFault::NoHeight:
        return "the texture height is 0";
    case HandCacheHeaderFault::TooManyVertices:
        return OverLimit("vertex count", inspection.vertexCount, kMaxHandVertices);
    case HandCacheHeaderFault::TooManyIndices:
        return OverLimit("index count", inspection.indexCount, kMaxHandIndices);
    case HandCacheHeaderFault::TooWide:
        return OverLimit("texture width", inspection.width, kMaxHandTextureSide);
    case HandCacheHeaderFault::TooTall:
        return OverLimit("texture height", inspection.height, kMaxHandTextureSide);
    }
    uint64_t needed = HandCacheFileSize(inspection.vertexCount, inspection.indexCount,
                                        inspection.width, inspection.height);
    // Only a file that is too short is named; extra bytes at the end give no diagnosis.
    if (fileSize < needed) {
        return "the file holds " + std::to_string(fileSize) + " bytes, its header needs " +
               std::to_string(needed);
    }
    return "";
}

} // namespace

bool InspectHandCacheFile(const std::string& path, CacheInspection& inspection,
                          std::string& error) {
    std::error_code code;
    // Some systems let a folder be opened for reading, so it is caught here. A missing path gives
    // false without throwing and is reported by the open below.
    if (std::filesystem::is_directory(PathOf(path), code)) {
        error = path + ": is a folder, not a file";
        return false;
    }
    std::FILE* file = OpenFile(path, "rb");
    if (file == nullptr) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    // Clears results of an earlier call; the failures above leave the caller's object as it was.
    inspection = CacheInspection{};
    // Only the header is read here; the size comes from the file system, so that
    // a huge file costs nothing beyond what the reader itself reads.
    std::vector<uint8_t> header(kHandCacheHeaderSize);
    // Shrinks the buffer to what was really read, which is how DiagnoseHeader notices a short
    // file.
    header.resize(std::fread(header.data(), 1, header.size(), file));
    uintmax_t size = std::filesystem::file_size(PathOf(path), code);
    if (code) {
        std::fclose(file);
        error = path + ": cannot read: " + code.message();
        return false;
    }
    inspection.fileSize = size;
    std::string diagnosis = DiagnoseHeader(header, size, inspection);
    // The header read moved the position and may have set the end-of-file flag; rewind resets both
    // before the reader starts.
    std::rewind(file);
    inspection.accepted = ReadHandCache(file, inspection.mesh);
    std::fclose(file);
    if (!inspection.accepted) {
        // The fallback serves files whose header passes every test above but which the reader
        // still refuses.
        inspection.rejection = diagnosis.empty() ? "the reader refuses it" : diagnosis;
    }
    return true;
}

std::vector<std::string> FindMeshProblems(const HandMesh& mesh) {
    std::vector<std::string> problems;
    size_t vertexCount = mesh.vertices.size();
    // With 7 indices the remainder is 1: two triangles and one index left over.
    if (mesh.indices.size() % 3 != 0) {
        size_t rest = mesh.indices.size() % 3;
        problems.push_back("the index count " + std::to_string(mesh.indices.size()) +
                           " is not a multiple of three: " +
                           (rest == 1 ? "the last index draws" : "the last 2 indices draw") +
                           " nothing");
    }
    size_t outOfRange = 0;
    size_t firstOutOfRange = 0;
    for (size_t i = 0; i < mesh.indices.size(); ++i) {
        // The count rises only for a bad index, and its old value is 0 only at the first one. With
        // 4 vertices and indices 0, 9, 2, 8 the count ends at 2 and the first stays 1.
        if (mesh.indices[i] >= vertexCount && outOfRange++ == 0) {
            firstOutOfRange = i;
        }
    }
    // firstOutOfRange is also 0 when nothing was found, so it may be used only behind this test,
    // which also keeps an empty index list from being read.
    if (outOfRange > 0) {
        problems.push_back(Counted(outOfRange, "index is", "indices are") +
                           " not below the vertex count " + std::to_string(vertexCount) +
                           " (the first, index " + std::to_string(firstOutOfRange) + ", is " +
                           std::to_string(mesh.indices[firstOutOfRange]) + ")");
    }
    size_t nonFinite = 0;
    size_t firstNonFinite = 0;
    for (size_t i = 0; i < vertexCount; ++i) {
        // Counts and keeps the first in the same way, so one message covers however many vertices
        // are affected.
        if (!IsFinite(mesh.vertices[i]) && nonFinite++ == 0) {
            firstNonFinite = i;
        }
    }
    if (nonFinite > 0) {
        problems.push_back(Counted(nonFinite, "vertex holds", "vertices hold") +
                           " a number that is not finite (the first is vertex " +
                           std::to_string(firstNonFinite) + ")");
    }
    return problems;
}
