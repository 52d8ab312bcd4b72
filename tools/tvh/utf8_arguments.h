#pragma once
#include <string>
#include <vector>

// The command line in UTF-8. On Windows it is read again as UTF-16
// (GetCommandLineW), since main's arguments come in the ANSI code page and lose
// every character outside it, and the console shows tvh's UTF-8 output as such
// for as long as the object lives; elsewhere the arguments are taken as they are.
class Utf8Arguments {
  public:
    Utf8Arguments(int argc, char** argv);
    ~Utf8Arguments();
    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;
    int count() const { return static_cast<int>(pointers_.size()) - 1; }
    char** values() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
    unsigned consoleCodePage_ = 0; // to give back, 0 when unchanged
};
