#pragma once
#include "sim_setup.h"

#include <string>

enum class Parsed { Run, Help, Version, Wrong };

// Reads the command line into options, over the defaults already in them
// (FillPackageDefaults). On Wrong, error names the argument and what is wrong.
Parsed ParseArguments(int argc, wchar_t** argv, SimOptions& options, std::string& error);

// The usage text, with the defaults that options hold before parsing.
std::string UsageText(const SimOptions& defaults);
