#pragma once
#include <string>
#include <vector>

// The command line in UTF-8. On Windows it is read again as UTF-16
// (GetCommandLineW), since main's arguments come in the ANSI code page and lose
// every character outside it; elsewhere the arguments are taken as they are.
class Utf8Arguments {
  public:
    Utf8Arguments(int argc, char** argv);
    int count() const { return static_cast<int>(pointers_.size()) - 1; }
    char** values() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};
