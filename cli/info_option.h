// --help and --version, the one argument every program answers alike.
#pragma once

#include <string>
#include <vector>

// What a program's --help tells besides the options.
struct ProgramHelp {
    const char* Name;
    const char* Usage;    // the usage message of a wrong argument count
    const char* Purpose;  // what the program does, one line
};

// When arguments is just "--help" or "--version", prints the help (usage,
// purpose, options, where the details are) or the version, copyright and
// licence lines, each followed by an empty line as every message is: the run
// has then succeeded. False, with nothing printed, for any other arguments.
bool AnswerInfoOption(const std::vector<std::string>& arguments, const ProgramHelp& program);
