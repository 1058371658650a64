// A row of the tables of both command-line splitting rules: a raw command
// line and the parameters it must give.
#pragma once

#include <string>
#include <vector>

using Strings = std::vector<std::string>;

struct SplitCase {
    const char* Name;
    std::string Line;
    Strings Expected;
};
