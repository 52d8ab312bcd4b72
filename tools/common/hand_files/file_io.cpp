/*
 * Reads, writes and inspects files named by UTF-8 strings. PathOf converts a path before
 * std::filesystem sees it, and reading and writing both open their files through OpenFile.
 * ReadWholeFile, MakeFolders and WriteFilesAtomically report failure as false plus a text that
 * begins with the path. WriteFilesAtomically works in two phases: all data goes to temporary
 * files, then the targets are swapped one by one, and a failure in either phase undoes the steps
 * already taken. Nothing is kept between calls.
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

// A failed write leaves the partial file behind; the caller removes it.
bool WriteOne(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* file = OpenFile(path, "wb");
    if (file == nullptr) {
        error = Describe(path, "create", errno);
        return false;
    }
    // An empty vector may hand out a null pointer, so fwrite is skipped for it and the empty file
    // counts as written.
    bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Saved here because fclose may overwrite errno.
    int writeErrno = errno;
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up first here. An
    // earlier fwrite error keeps its own errno.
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
    fs::remove(PathOf(path), ignored);
}

bool Rename(const std::string& from, const std::string& to, std::error_code& code) {
    fs::rename(PathOf(from), PathOf(to), code);
    return !code;
}

} // namespace

fs::path PathOf(const std::string& utf8) {
    // The char8_t string tells fs::path that the bytes are UTF-8; a plain char string would be
    // read in the system's code page on Windows.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
#ifdef _WIN32
    std::wstring wideMode(mode, mode + std::strlen(mode));
    return _wfopen(PathOf(path).c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool FileExists(const std::string& path) {
    std::error_code code;
    return fs::exists(PathOf(path), code);
}

bool MakeFolders(const std::string& path, std::string& error) {
    std::error_code code;
    if (path.empty() || fs::is_directory(PathOf(path), code)) {
        return true;
    }
    // The result is judged by looking for the folder afterwards, since create_directories also
    // returns false when it had nothing to make.
    fs::create_directories(PathOf(path), code);
    if (!fs::is_directory(PathOf(path))) {
        error = path + ": cannot create the folder" +
                (code ? ": " + code.message() : std::string(" (a file of that name is there)"));
        return false;
    }
    return true;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code code;
    // A path that does not exist gives an error code and false, not an exception.
    return fs::equivalent(PathOf(a), PathOf(b), code);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::error_code code;
    // A missing file passes both checks below, so that the open reports it with the system's own
    // reason.
    fs::file_status status = fs::status(PathOf(path), code);
    if (fs::is_directory(status)) {
        error = path + ": is a folder, not a file";
        return false;
    }
    // A device or a pipe could block the open or never end.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        error = path + ": is not a regular file";
        return false;
    }
    std::FILE* file = OpenFile(path, "rb");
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
    // The process number keeps two runs writing the same target from sharing temporary names.
    std::string suffix = "-" + std::to_string(TVH_PROCESS_ID());
    std::vector<std::string> temporaries;
    for (const OutputFile& file : files) {
        std::string temporary = file.path + ".partial" + suffix;
        // Noted before the write, so that the cleanup also removes a file that was only partly
        // written.
        temporaries.push_back(temporary);
        if (!WriteOne(temporary, file.bytes, error)) {
            // The message begins with the temporary name; cutting that off and putting the target
            // in front names the file the user asked for.
            error = file.path + error.substr(temporary.size());
            for (const std::string& written : temporaries) {
                RemoveQuietly(written);
            }
            return false;
        }
    }
    // Old files step aside first, so that every target can be put back.
    std::vector<std::string> asides(files.size());
    size_t placed = 0;
    std::error_code code;
    std::string failed;
    for (; placed < files.size(); ++placed) {
        const std::string& target = files[placed].path;
        // A folder in the target's place is not set aside: the move onto it then fails and is
        // reported, and the folder stays.
        if (FileExists(target) && !fs::is_directory(PathOf(target), code)) {
            asides[placed] = target + ".old" + suffix;
            if (!Rename(target, asides[placed], code)) {
                // Nothing was set aside, so the rollback must not try to bring it back.
                asides[placed].clear();
                failed = target;
                break;
            }
        }
        if (!Rename(temporaries[placed], target, code)) {
            failed = target;
            break;
        }
    }
    if (failed.empty()) {
        for (const std::string& aside : asides) {
            if (!aside.empty()) {
                RemoveQuietly(aside);
            }
        }
        return true;
    }
    error = failed + ": cannot replace: " + code.message();
    // The entry at placed is included because its old file may already be aside although the new
    // one never arrived. With three files and the second move failing, placed is 1: file 0 is
    // removed and its old one restored, file 1 only gets its old one back.
    for (size_t i = 0; i <= placed && i < files.size(); ++i) {
        std::error_code ignored;
        if (i < placed) {
            RemoveQuietly(files[i].path);
        }
        if (!asides[i].empty()) {
            Rename(asides[i], files[i].path, ignored);
        }
    }
    // Temporaries before placed have already become targets, so only the rest still exist under
    // these names.
    for (size_t i = placed; i < files.size(); ++i) {
        RemoveQuietly(temporaries[i]);
    }
    return false;
}

// Compares the normalized text only and follows no links. For folder "out", "out/../x" becomes
// "x", then "../x" relative to the folder: outside. An empty result means that no relative path
// exists, as between an absolute and a relative path, and counts as outside too.
bool LiesOutside(const std::string& folder, const std::string& path) {
    fs::path base = PathOf(folder.empty() ? "." : folder).lexically_normal();
    fs::path relative = PathOf(path).lexically_normal().lexically_relative(base);
    return relative.empty() || *relative.begin() == "..";
}

std::string FolderOf(const std::string& path) {
    return Utf8Of(PathOf(path).parent_path());
}

std::string StemOf(const std::string& path) {
    return Utf8Of(PathOf(path).stem());
}

// Only the last dot counts: "a.tar.gz" gives ".gz", and a name such as ".gltf" has no extension at
// all.
std::string ExtensionOf(const std::string& path) {
    std::string extension = Utf8Of(PathOf(path).extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// An absolute name replaces the folder, as operator/ does.
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    return Utf8Of(PathOf(folder) / PathOf(name));
}
