// The parameters of zv2tovrik and zvinfo, split from one command-line string,
// or taken from an argument vector that the system has split already, and
// the files they name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/info_option.h"
#include "names/names.h"

// The parameters after the program name: blanks and control characters
// separate them, double quotes group and are never kept, a backslash is an
// ordinary character. The list ends at the first empty parameter, so a lone
// pair of double quotes is no parameter and a lone double quote ends the list.
std::vector<std::string> SplitParams(std::string_view commandLine, const LeadByteTable& lead);

// argv[1..argc-1] without its empty entries, which the one-string rules can
// never yield.
std::vector<std::string> ParamsFromArgv(int argc, const char* const* argv);

// The files a run of zv2tovrik or zvinfo works on: the input and, given two
// parameters, the alignator (empty otherwise).
struct RunFiles {
    std::string Input;
    std::string Alignator;
};

// Takes the parameters as zv2tovrik and zvinfo both take them: --help or
// --version alone (unless a file has that name), else one file or two, each
// of which must exist. None when --help or --version was answered (the run
// has succeeded); throws WrongArgumentCount, InputMissing or AlignatorMissing,
// or CannotOpen for the parameter unheld, whose name holds a character the
// code page cannot hold.
std::optional<RunFiles> TakeParams(const std::vector<std::string>& params,
                                   const ProgramHelp& program,
                                   std::optional<std::size_t> unheld = std::nullopt);
