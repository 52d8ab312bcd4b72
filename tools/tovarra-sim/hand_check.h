#pragma once
#include <string>
#include <vector>

// Whether both hand files of a folder load as the DLL's reader loads them.
// False with one line per file that does not load, naming it and giving the
// reader's reason; problems that the DLL takes silently but draws wrongly go
// to warnings.
bool CheckHandFiles(const std::wstring& folder, std::vector<std::string>& errors,
                    std::vector<std::string>& warnings);

// The same for one file.
bool CheckHandFile(const std::wstring& path, std::vector<std::string>& errors,
                   std::vector<std::string>& warnings);
