#include "module/diagnostic_log.h"
#include "module/lifecycle.h"
#include "module/module_paths.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <io.h>
#include <set>
#include <thread>

class DiagnosticLog : public testing::Test {
  protected:
    void SetUp() override {
        RecordLibraryModule(LoadStandInModule(folder.path));
        ASSERT_NE(gLibraryModule, nullptr);
    }
    void TearDown() override {
        FreeLibrary(gLibraryModule);
        // The locale is restored here and not in the test that changes it, so it is reset even
        // when an ASSERT ends that test early.
        setlocale(LC_ALL, "C");
    }
    ScenarioFolder folder;
};

TEST_F(DiagnosticLog, CreatesTheFileThenAppendsExactlyTheMessageAndCrLf) {
    LogLine("First-person 60 FPS was not armed: %s.", "unsupported");
    EXPECT_EQ(ReadFileBytes(folder.LogPath()),
              "First-person 60 FPS was not armed: unsupported.\r\n");
    LogLine("draw %ld %s", 12L, "left");
    EXPECT_EQ(ReadFileBytes(folder.LogPath()),
              "First-person 60 FPS was not armed: unsupported.\r\ndraw 12 left\r\n");
}

TEST_F(DiagnosticLog, KeepsWhatTheFileHeldBefore) {
    ASSERT_TRUE(WriteFileBytes(folder.LogPath(), "earlier run\r\n"));
    LogLine("later run");
    EXPECT_EQ(ReadFileBytes(folder.LogPath()), "earlier run\r\nlater run\r\n");
}

TEST_F(DiagnosticLog, LineFeedsInsideAMessageBecomeCrLfLines) {
    LogLine("left palm transform scale=(%.5f, %.5f, %.5f)\n  [%.6f]", 1.0, 2.0, 0.5, -0.25);
    EXPECT_EQ(ReadFileBytes(folder.LogPath()),
              "left palm transform scale=(1.00000, 2.00000, 0.50000)\r\n  [-0.250000]\r\n");
}

TEST_F(DiagnosticLog, NumbersUseAFullStopWhateverTheProcessLocale) {
    ASSERT_NE(setlocale(LC_ALL, "German"), nullptr);
    // The probe shows that the German locale really took effect; without it the test could pass
    // under a locale that uses a full stop anyway.
    char probe[16];
    snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale should use a decimal comma";
    LogLine("scale=%.3f angle=%.1f n=%d", 1.5, -7.25, 3);
    // -7.25 is exact in binary and lies halfway between two results; the expected text takes the
    // even digit, -7.2.
    EXPECT_EQ(ReadFileBytes(folder.LogPath()), "scale=1.500 angle=-7.2 n=3\r\n");
}

TEST_F(DiagnosticLog, LinesFromTwoThreadsNeverMixAndNoneIsLost) {
    constexpr int kLinesPerThread = 300;
    auto writer = [](char tag) {
        for (int i = 0; i < kLinesPerThread; ++i) {
            LogLine("thread %c line %d of a message long enough to be written in pieces", tag, i);
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    std::vector<std::string> lines = ReadLogLines(folder.LogPath());
    std::set<std::string> expected;
    for (char tag : {'a', 'b'}) {
        for (int i = 0; i < kLinesPerThread; ++i) {
            expected.insert("thread " + std::string(1, tag) + " line " + std::to_string(i) +
                            " of a message long enough to be written in pieces");
        }
    }
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
    // The set comparison finds lost or mixed lines but hides duplicates, so the count of 600 is
    // checked as well.
    EXPECT_EQ(lines.size(), expected.size());
}

// A process started with inherited handles while a line is being written must
// not keep the log shut for as long as it runs.
TEST_F(DiagnosticLog, ChildProcessesStartedMeanwhileDoNotShutTheLog) {
    std::atomic<bool> logging{true};
    std::thread starter([&] {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        // The child is this same test program, told to list its tests, so it ends soon without
        // running them.
        std::wstring command = std::wstring(L"\"") + self + L"\" --gtest_list_tests";
        while (logging) {
            STARTUPINFOW startup = {};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION child = {};
            // CreateProcessW may write into its command line, so each start gets a fresh, writable
            // copy ending in a null.
            std::vector<wchar_t> line(command.begin(), command.end());
            line.push_back(L'\0');
            if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &child)) {
                WaitForSingleObject(child.hProcess, 10000);
                CloseHandle(child.hThread);
                CloseHandle(child.hProcess);
            }
        }
    });
    constexpr int kLines = 300;
    for (int i = 0; i < kLines; ++i) {
        LogLine("line %d", i);
        // The pause stretches the 300 lines over enough time for child processes to start between
        // and during writes.
        Sleep(1);
    }
    logging = false;
    starter.join();
    EXPECT_EQ(ReadLogLines(folder.LogPath()).size(), static_cast<size_t>(kLines));
}

// The flag that keeps the log's handle out of child processes, looked at on the
// open file itself while a line is written.
TEST_F(DiagnosticLog, TheFileIsNeverOpenedInheritable) {
    // These are static so that the lambda can set them without capturing anything.
    static bool looked = false;
    static DWORD flags = 0;
    gLogFileOpened = [](FILE* file) {
        auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
        looked = GetHandleInformation(handle, &flags) != 0;
    };
    LogLine("one line");
    gLogFileOpened = nullptr;
    // flags starts at 0, so the check below would pass even if the hook had never run; this line
    // rules that out.
    ASSERT_TRUE(looked);
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

// Another opener holding the file: a short hold is waited out, a long one is
// given up on after a bounded time and the line is lost.
TEST_F(DiagnosticLog, WaitsABoundedTimeForAnotherOpener) {
    // The file must exist beforehand because hold opens it with OPEN_EXISTING.
    ASSERT_TRUE(WriteFileBytes(folder.LogPath(), ""));
    auto hold = [this](DWORD ms) {
        // The open happens before the thread starts, so the file is already held, with a share
        // mode of 0, when LogLine is called.
        HANDLE file = CreateFileW(folder.LogPath().c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        return std::thread([file, ms] {
            Sleep(ms);
            CloseHandle(file);
        });
    };
    std::thread shortHold = hold(15);
    LogLine("after a short hold");
    shortHold.join();
    EXPECT_EQ(ReadLogLines(folder.LogPath()), std::vector<std::string>{"after a short hold"});

    std::thread longHold = hold(3000);
    ULONGLONG start = GetTickCount64();
    LogLine("during a long hold");
    ULONGLONG waited = GetTickCount64() - start;
    longHold.join();
    // The lower bound shows that LogLine kept trying well past the 15 ms hold; the upper one shows
    // that it gave up long before the 3000 ms hold ended.
    EXPECT_GE(waited, 40u);
    EXPECT_LT(waited, 1000u);
    EXPECT_EQ(ReadLogLines(folder.LogPath()), std::vector<std::string>{"after a short hold"});
}
