// How each program starts: the process prepared, then the arguments after
// the program name, split from the raw command line where the system hands
// one over (Windows), else taken from argv (POSIX).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "failure/failure.h"
#include "names/names.h"

// The rule a program splits its command line by.
enum class CommandLineRule {
    Arguments,  // tovrik2zv: SplitArguments; argv as given
    Params,     // zv2tovrik and zvinfo: SplitParams; argv without empty entries
};

struct ProgramStart {
    LeadByteTable Lead;  // of the system's code page
    std::vector<std::string> Arguments;
    // The first argument that holds a character the system's code page
    // cannot hold (Windows), which stands as '?' in it: no file of that name
    // can be opened or made. None on POSIX, where names are bytes.
    std::optional<std::size_t> Unheld;
};

ProgramStart StartProgram(int argc, const char* const* argv, CommandLineRule rule);

// The start from a command line as one string (Windows), split by rule with
// the code page's lead bytes; asQuestion and asStar are the line with each
// character the code page cannot hold given as '?' and as '*', none when it
// holds every character. Unheld is the first argument that differs between
// the two.
ProgramStart ArgumentsOfCommandLine(const std::string& commandLine,
                                    const std::optional<std::string>& asQuestion,
                                    const std::optional<std::string>& asStar,
                                    const LeadByteTable& lead, CommandLineRule rule);

// The failure of kind for a name with a character the code page cannot hold,
// saying so and what to do: refused before any file is touched.
Failure UnheldNameFailure(FailureKind kind, const std::string& name);
