#include "cli/info_option.h"

#include <cstdio>

bool AnswerInfoOption(const std::vector<std::string>& arguments, const ProgramHelp& program) {
    if (arguments.size() != 1) return false;
    if (arguments[0] == "--help") {
        std::printf(
            "%s%s\n\n"
            "Options:\n"
            "  --help     show this help and exit\n"
            "  --version  show the version and exit\n\n"
            "See man %s for the details.\n\n",
            program.Usage, program.Purpose, program.Name);
    } else if (arguments[0] == "--version") {
        std::printf(
            "%s (zolvane) %s\n"
            "%s\n"
            "This is free software under the MIT licence, with no warranty.\n\n",
            program.Name, ZOLVANE_VERSION, ZOLVANE_COPYRIGHT);
    } else {
        return false;
    }
    return true;
}
