// Assertions that tell what differs in large values: a byte string's first
// difference rather than two dumps of megabytes, the text searched rather
// than two positions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

inline testing::AssertionResult SameBytes(const std::vector<std::uint8_t>& actual,
                                          const std::vector<std::uint8_t>& expected) {
    const auto [a, e] =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (a == actual.end() && e == expected.end()) return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure()
                   << "sizes " << actual.size() << " and expected " << expected.size();
    if (a != actual.end() && e != expected.end())
        failure << "; first difference at offset " << (a - actual.begin()) << ": " << int{*a}
                << " instead of " << int{*e};
    return failure;
}

inline testing::AssertionResult Contains(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no \"" << part << "\" in:\n" << text;
}

// Lines of text: their counts and the first line that differs.
inline testing::AssertionResult SameLines(const std::vector<std::string>& actual,
                                          const std::vector<std::string>& expected) {
    const auto [a, e] =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (a == actual.end() && e == expected.end()) return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure()
                   << actual.size() << " lines, expected " << expected.size() << "; line "
                   << (a - actual.begin()) << " is ";
    failure << (a != actual.end() ? "\"" + *a + "\"" : "missing") << ", expected "
            << (e != expected.end() ? "\"" + *e + "\"" : "none");
    return failure;
}
