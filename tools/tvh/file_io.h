#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reads the whole file. On failure the message names the file and the problem.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

struct OutputFile {
    std::string path;
    std::vector<uint8_t> bytes;
};

// Writes every file under a temporary name beside its target, then renames them
// into place, so that a failure leaves the targets as they were and no partial
// file behind.
bool WriteFilesAtomically(const std::vector<OutputFile>& files, std::string& error);

// The folder part of a path ("" for a bare name) and the name without its folder
// and extension.
std::string FolderOf(const std::string& path);
std::string StemOf(const std::string& path);
// The extension in lower case, with its dot (".gltf"), or "".
std::string ExtensionOf(const std::string& path);
// Joins a folder ("" allowed) and a relative name.
std::string JoinPath(const std::string& folder, const std::string& name);
