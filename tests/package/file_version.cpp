// file_version FILE: prints the version resource of a Windows file as
// Explorer's Properties > Details reads it (GetFileVersionInfoW), one
// "Name=value" a line; exit status 1 if the file has none.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

// Exit status 2 means a wrong number of arguments, apart from the 1 for a file whose version
// information cannot be read.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: file_version FILE\n", stderr);
        return 2;
    }
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    std::vector<BYTE> info(size);
    // A size of 0 is tested first, so the second call is skipped and GetLastError still tells why
    // the size query failed.
    if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, info.data())) {
        std::fprintf(stderr, "file_version: no version resource (error %lu)\n", GetLastError());
        return 1;
    }
    // VerQueryValueW hands out pointers into info, so they are not freed and hold only while that
    // buffer lives.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
        length >= sizeof *fixed) {
        // Each DWORD packs two 16-bit numbers, high one first: 0x00010002 prints as 1.2.
        std::printf("FixedFileVersion=%u.%u.%u.%u\n", unsigned(HIWORD(fixed->dwFileVersionMS)),
                    unsigned(LOWORD(fixed->dwFileVersionMS)), unsigned(HIWORD(fixed->dwFileVersionLS)),
                    unsigned(LOWORD(fixed->dwFileVersionLS)));
        std::printf("FixedProductVersion=%u.%u.%u.%u\n", unsigned(HIWORD(fixed->dwProductVersionMS)),
                    unsigned(LOWORD(fixed->dwProductVersionMS)), unsigned(HIWORD(fixed->dwProductVersionLS)),
                    unsigned(LOWORD(fixed->dwProductVersionLS)));
    }
    for (const wchar_t* name : {L"ProductName", L"ProductVersion", L"FileVersion",
                                L"FileDescription", L"OriginalFilename"}) {
        // Only this one language and code page table is searched; a name it lacks is left out, and
        // the exit status stays 0.
        std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t* value = nullptr;
        if (VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) {
            std::printf("%ls=%ls\n", name, value);
        }
    }
    return 0;
}
