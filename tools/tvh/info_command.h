#pragma once
#include <string>

#include <vector>

// `tvh info FILE...`: prints what each hand cache file holds, every problem and
// every warning of what would draw it wrongly; given a left and a right hand
// file (or any two), also whether they are two hands. Returns the exit status
// (0: nothing found).
int RunInfo(const std::vector<std::string>& paths);
