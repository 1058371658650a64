// --help and --version, the one argument every program answers alike.
#pragma once

#include <optional>
#include <string>
#include <vector>

// When arguments is just "--help" or "--version", prints usage or
// "<program> <version>" and returns the exit status 0; none otherwise.
std::optional<int> AnswerInfoOption(const std::vector<std::string>& arguments, const char* program,
                                    const char* usage);
