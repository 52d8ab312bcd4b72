/*
 * Builds an argv-like array over strings the object owns, so the pointers from values() are valid
 * only while it lives.
 */
#include "utf8_arguments.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
    int wideCount = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    if (wide != nullptr) {
        for (int i = 0; i < wideCount; ++i) {
            // The size includes the terminating zero: "abc" gives 4 and a word of 3. An empty
            // argument gives 1 and is still kept, so later ones hold their positions.
            int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string word(size > 0 ? size - 1 : 0, '\0');
            if (size > 1) {
                WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, word.data(), size, nullptr, nullptr);
            }
            words_.push_back(word);
        }
        LocalFree(wide);
    }
    consoleCodePage_ = GetConsoleOutputCP();
    if (consoleCodePage_ == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) {
        consoleCodePage_ = 0;
    }
#endif
    if (words_.empty()) {
        words_.assign(argv, argv + argc);
    }
    // Pointers are taken only once words_ is complete, since growing it could move the strings.
    for (std::string& word : words_) {
        pointers_.push_back(word.data());
    }
    pointers_.push_back(nullptr);
}

Utf8Arguments::~Utf8Arguments() {
#ifdef _WIN32
    if (consoleCodePage_ != 0) {
        SetConsoleOutputCP(consoleCodePage_); // the console is the user's
    }
#endif
}
