// The parameters of zv2tovrik, split from one command-line string, or taken
// from an argument vector that the system has split already.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

// The parameters after the program name: blanks and control characters
// separate them, double quotes group and are never kept, a backslash is an
// ordinary character. The list ends at the first empty parameter, so a lone
// pair of double quotes is no parameter and a lone double quote ends the list.
std::vector<std::string> SplitParams(std::string_view commandLine, const LeadByteTable& lead);

// argv[1..argc-1] without its empty entries, which the one-string rules can
// never yield.
std::vector<std::string> ParamsFromArgv(int argc, const char* const* argv);

// The parameters of this run: split from the raw command line where the
// system hands one over, else taken from argv.
std::vector<std::string> ProgramParams(int argc, const char* const* argv,
                                       const LeadByteTable& lead);
