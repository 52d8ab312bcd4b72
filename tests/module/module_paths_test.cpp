#include "module/lifecycle.h"
#include "module/module_paths.h"
#include "scenario.h"

#include <string>
#include <cctype>
#include <ostream>
#include <gtest/gtest.h>

struct DirectoryCase {
    const wchar_t* moduleFileName;
    const wchar_t* directory;
};

// The module's file name, with every character but letters and digits as '_'.
void PrintTo(const DirectoryCase& c, std::ostream* out) {
    std::string name;
    for (const wchar_t* ch = c.moduleFileName; *ch != 0; ++ch) {
        // The range check comes first because isalnum accepts only unsigned char values and EOF;
        // "D:/a" becomes "D__a".
        name += (*ch < 128 && std::isalnum(int(*ch))) ? char(*ch) : '_';
    }
    *out << name;
}

class ModuleDirectory : public testing::TestWithParam<DirectoryCase> {};

// Without a separator the whole text comes back, while a single leading separator leaves an empty
// directory.
TEST_P(ModuleDirectory, IsEverythingBeforeTheLastSeparatorOfEitherKind) {
    EXPECT_EQ(DirectoryOfModulePath(GetParam().moduleFileName), GetParam().directory);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ModuleDirectory,
    testing::Values(DirectoryCase{L"D:\\Games\\T\\TovarraVRHands.dll", L"D:\\Games\\T"},
                    DirectoryCase{L"D:/Games/T/TovarraVRHands.dll", L"D:/Games/T"},
                    DirectoryCase{L"D:\\a/b\\c.dll", L"D:\\a/b"},
                    DirectoryCase{L"D:\\a\\b/c.dll", L"D:\\a\\b"},
                    DirectoryCase{L"TovarraVRHands.dll", L"TovarraVRHands.dll"},
                    DirectoryCase{L"", L""}, DirectoryCase{L"\\x.dll", L""}),
    [](const testing::TestParamInfo<DirectoryCase>& info) {
        // Test names may not hold the colons and slashes of a path, so the index is used.
        return "case" + std::to_string(info.index);
    });

TEST(ModulePaths, DataAndModuleDirectoryFollowTheLibrarysOwnFile) {
    ScenarioFolder folder;
    RecordLibraryModule(LoadStandInModule(folder.path));
    ASSERT_NE(gLibraryModule, nullptr);
    EXPECT_EQ(GetModuleDirectory(), folder.path);
    EXPECT_EQ(GetDataFilePath(L"vesk_tl.tvh"), folder.path + L"\\TovarraVRHands\\vesk_tl.tvh");
    FreeLibrary(gLibraryModule);
}
