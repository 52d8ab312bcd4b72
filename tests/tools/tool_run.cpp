/*
 * Runs the tvh binary as a child process and hands back its exit code and all it printed, and
 * gives tests temporary folders to work in. The child's output goes to files in such a folder, not
 * through pipes, so a child that prints a lot cannot block while the parent waits for it. Trouble
 * in the helpers is reported as a gtest failure, and the test then carries on.
 */
#include "tool_run.h"

#include "cache_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

std::vector<std::string> ToolRun::errLines() const {
    return Lines(err);
}

// A final newline does not add an empty line: "a\nb\n" and "a\nb" both give two lines, "\n" gives
// one empty line and empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool FileExists(const std::string& path) {
    return fs::exists(path);
}

ScratchFolder::ScratchFolder() {
    const char* temp = std::getenv("TMPDIR");
    std::string pattern = std::string(temp != nullptr ? temp : "/tmp") + "/tvh-tool-XXXXXX";
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string. On
    // failure path_ stays empty, and the destructor then removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
    EXPECT_FALSE(path_.empty());
}

ScratchFolder::~ScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    if (!path_.empty()) {
        fs::remove_all(path_, ignored);
    }
}

std::vector<std::string> ScratchFolder::Files() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no set order; tests compare the list exactly.
    std::sort(names.begin(), names.end());
    return names;
}

ToolRun RunTool(const std::vector<std::string>& arguments) {
    ScratchFolder capture;
    std::string outPath = capture / "out";
    std::string errPath = capture / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // argv points into these strings, so words must not change once the pointers are taken.
    std::vector<std::string> words = {TVH_TOOL_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ToolRun run;
    pid_t child = 0;
    int spawned = posix_spawn(&child, TVH_TOOL_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << "cannot start " << TVH_TOOL_PATH;
    // There is no child to wait for; exitCode keeps its initial -1.
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Death by a signal gives 128 plus its number, as in a shell: signal 11 becomes 139, so a
    // crash cannot pass for an ordinary exit code 1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::vector<uint8_t> out = ReadBytes(outPath);
    std::vector<uint8_t> err = ReadBytes(errPath);
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    return run;
}
