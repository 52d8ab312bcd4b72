/*
 * Reads and writes whole files through C stdio and takes paths apart with std::filesystem. Writing
 * takes two passes: each output is first stored in full under a temporary name, and the renames
 * start only once all of them are written and closed. Failures come back as false with a message
 * that starts with the path the caller gave.
 */
#include "file_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define TVH_PROCESS_ID _getpid
#else
#include <unistd.h>
#define TVH_PROCESS_ID getpid
#endif

namespace fs = std::filesystem;

namespace {

std::string Describe(const std::string& path, const char* action, int errorNumber) {
    return path + ": cannot " + action + ": " + std::strerror(errorNumber);
}

bool WriteOne(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = Describe(path, "create", errno);
        return false;
    }
    // An empty vector skips fwrite and counts as written, which leaves an empty file.
    bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int writeErrno = errno;
    // stdio buffers its output, so a full disk may show up only when fclose flushes. If fwrite
    // failed already, its errno is kept, since fclose may change it.
    if (std::fclose(file) != 0 && written) {
        written = false;
        writeErrno = errno;
    }
    if (!written) {
        error = Describe(path, "write", writeErrno);
    }
    return written;
}

void RemoveQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

} // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::error_code code;
    if (fs::is_directory(path, code)) {
        error = path + ": is a folder, not a file";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = Describe(path, "open", errno);
        return false;
    }
    bytes.clear();
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    // errno is saved before fclose can overwrite it.
    bool failed = std::ferror(file) != 0;
    int readErrno = errno;
    std::fclose(file);
    if (failed) {
        error = Describe(path, "read", readErrno);
        return false;
    }
    return true;
}

bool WriteFilesAtomically(const std::vector<OutputFile>& files, std::string& error) {
    // The process number keeps two runs from sharing a temporary. It is appended to the full
    // target path, so the rename stays within one folder.
    std::string suffix = ".partial-" + std::to_string(TVH_PROCESS_ID());
    std::vector<std::string> temporaries;
    for (const OutputFile& file : files) {
        std::string temporary = file.path + suffix;
        temporaries.push_back(temporary);
        if (!WriteOne(temporary, file.bytes, error)) {
            // WriteOne's message starts with the temporary's name, which is swapped for the
            // target's: "a.tvh.partial-42: cannot create: ..." becomes "a.tvh: cannot create:
            // ...".
            error = file.path + error.substr(temporary.size());
            for (const std::string& written : temporaries) {
                RemoveQuietly(written);
            }
            return false;
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        std::error_code code;
        fs::rename(temporaries[i], files[i].path, code);
        if (code) {
            error = files[i].path + ": cannot replace: " + code.message();
            // Entries before i have been renamed, so only those from i on still have a temporary
            // to remove.
            for (size_t j = i; j < files.size(); ++j) {
                RemoveQuietly(temporaries[j]);
            }
            return false;
        }
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

std::string StemOf(const std::string& path) {
    return fs::path(path).stem().string();
}

std::string ExtensionOf(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    // std::tolower is undefined for negative values, which a plain char can hold, hence the
    // unsigned char parameter.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    return (fs::path(folder) / name).string();
}
