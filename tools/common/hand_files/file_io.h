#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// Every path in tvh is UTF-8, on Windows too: these turn it into the system's
// own form (UTF-16 there) and back.
std::filesystem::path PathOf(const std::string& utf8);
std::string Utf8Of(const std::filesystem::path& path);

// fopen for a UTF-8 path (_wfopen on Windows).
std::FILE* OpenFile(const std::string& path, const char* mode);

bool FileExists(const std::string& path);

// Makes the folder and the folders above it where they are missing ("" is the
// current one). On failure the message names the folder and the problem.
bool MakeFolders(const std::string& path, std::string& error);

// Reads the whole file. On failure the message names the file and the problem.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

struct OutputFile {
    std::string path;
    std::vector<uint8_t> bytes;
};

// Writes every file under a temporary name beside its target, then moves them
// all into place: the old targets are set aside first and put back if any move
// fails, so that a failure leaves every target as it was and no partial file.
bool WriteFilesAtomically(const std::vector<OutputFile>& files, std::string& error);

// True when both paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// True when the path, as written, leads out of the folder ("" is the current one).
bool LiesOutside(const std::string& folder, const std::string& path);

// The folder part of a path ("" for a bare name) and the name without its folder
// and extension.
std::string FolderOf(const std::string& path);
std::string StemOf(const std::string& path);
// The extension in lower case, with its dot (".gltf"), or "".
std::string ExtensionOf(const std::string& path);
// Joins a folder ("" allowed) and a relative name.
std::string JoinPath(const std::string& folder, const std::string& name);
