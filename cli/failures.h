// How a run of any of the programs ends: the exit statuses they share and the
// one place that turns a failure into its message.
#pragma once

#include <functional>

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

// Runs body and returns its exit status. A StreamFailure or a lack of memory
// ends it instead with its one message on standard output and ExitFailure.
int RunReportingFailures(const std::function<int()>& body);
