#include "info_option.h"

#include <cstdio>

#include "failures.h"

std::optional<int> AnswerInfoOption(const std::vector<std::string>& arguments, const char* program,
                                    const char* usage) {
    if (arguments.size() != 1) return std::nullopt;
    if (arguments[0] == "--help") {
        std::printf("%s", usage);
    } else if (arguments[0] == "--version") {
        std::printf("%s %s\n", program, ZOLVANE_VERSION);
    } else {
        return std::nullopt;
    }
    return ExitSuccess;
}
