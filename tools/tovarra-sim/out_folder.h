#pragma once
#include <string>

// The --out folder is the preview's own: a folder that holds anything and has
// no marker file of an earlier run is refused (nothing written, nothing
// removed); otherwise the marker is written and the pictures that an earlier
// run left in DIR\pictures (only the preview's own names) are removed, so
// that what is there afterwards is this run's, and the pictures folder itself
// when that leaves it empty (the run makes it when it draws). Files of the
// player's own in DIR or DIR\pictures stay. False with the reason.
bool ClaimOutFolder(const std::wstring& folder, std::string& error);
