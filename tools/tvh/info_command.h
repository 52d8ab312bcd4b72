#pragma once
#include <string>

// `tvh info FILE`: prints what a hand cache file holds and every problem found;
// returns the exit status (0: no problems).
int RunInfo(const std::string& path);
