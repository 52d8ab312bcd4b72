#pragma once
#include <string>
#include <vector>

// One run of the real tvh binary.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<std::string> errLines() const;
};

ToolRun RunTool(const std::vector<std::string>& arguments);

// A fresh temporary folder, removed with everything in it at the end.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The names of the files in it, sorted.
    std::vector<std::string> Files() const;

  private:
    std::string path_;
};

std::vector<std::string> Lines(const std::string& text);
bool FileExists(const std::string& path);
