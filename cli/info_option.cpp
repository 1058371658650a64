#include "cli/info_option.h"

#include <cstdio>

namespace {

// Where --help sends the reader: the manual page, or on Windows its text in
// the .zip's document folder, which lies beside the programs' bin folder.
#ifdef _WIN32
constexpr const char* Details =
    "See share\\doc\\zolvane\\%s.txt, beside the bin folder, for the details.\n\n";
#else
constexpr const char* Details = "See man %s for the details.\n\n";
#endif

}  // namespace

bool AnswerInfoOption(const std::vector<std::string>& arguments, const ProgramHelp& program) {
    if (arguments.size() != 1) return false;
    if (arguments[0] == "--help") {
        std::printf(
            "%s%s\n\n"
            "Options:\n"
            "  --help     show this help and exit\n"
            "  --version  show the version and exit\n\n",
            program.Usage, program.Purpose);
        std::printf(Details, program.Name);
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
