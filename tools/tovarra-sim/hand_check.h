#pragma once
#include "hand_side.h"

#include <string>
#include <vector>

// Whether both hand files of a folder load as the DLL's reader loads them.
// False with one line per file that does not load, naming it and giving the
// reader's reason; what the DLL takes silently but draws wrongly goes to
// warnings: the problems of `tvh info`, every warning it gives of the hand
// (the other hand than the file's name says, far from the origin, on its side,
// the thumb region...), and a pair that is two left or two right hands.
bool CheckHandFiles(const std::wstring& folder, std::vector<std::string>& errors,
                    std::vector<std::string>& warnings);

// The same for one file; `side`, when given, gets the hand its geometry shows.
bool CheckHandFile(const std::wstring& path, std::vector<std::string>& errors,
                   std::vector<std::string>& warnings, HandSide* side = nullptr);
