// How each program starts: the process prepared, then the arguments after
// the program name, split from the raw command line where the system hands
// one over (Windows), else taken from argv (POSIX).
#pragma once

#include <string>
#include <vector>

#include "names/names.h"

// The rule a program splits its command line by.
enum class CommandLineRule {
    Arguments,  // tovrik2zv: SplitArguments; argv as given
    Params,     // zv2tovrik and zvinfo: SplitParams; argv without empty entries
};

struct ProgramStart {
    LeadByteTable Lead;  // of the system's code page
    std::vector<std::string> Arguments;
};

ProgramStart StartProgram(int argc, const char* const* argv, CommandLineRule rule);
