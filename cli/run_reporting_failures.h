// How a run of any of the programs ends: the exit statuses they share and the
// one catch that turns a failure into its message.
#pragma once

#include <functional>

#include "failure/failure.h"

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;
// zvinfo's status, as cmp and diff have it, when the check could not be made:
// a file that cannot be opened or read, a report that cannot be written, too
// little memory. 1 stays for a file found to have problems.
inline constexpr int ExitTrouble = 2;

// Ends a run with status, once what it printed has been handed to standard
// output. When that fails (a full disk, a closed standard output), says so in
// one line on standard error, "<program>: cannot write the <what> to standard
// output.", and returns failureStatus: the message is part of the result.
int ConfirmOutput(int status, const char* program, const char* what,
                  int failureStatus = ExitFailure);

// A program's one place for its failures: prints the message of failure on
// standard output and gives the run's exit status.
using FailureReport = int (*)(const Failure& failure);

// Prints the message zv2tovrik and zvinfo both give for failure, a failure
// of taking their parameters or of reading a block file; false, printing
// nothing, for a kind each words itself.
bool PrintReaderMessage(const Failure& failure);

// Runs body and returns its exit status. A Failure, or a lack of memory
// (OutOfMemory), ends it instead with what report prints and returns. On
// standard error, after the message: when a system call failed, "<program>:
// <file>: <reason>", the reason in the system's words; the failure's Detail
// as "<program>: <file>: <detail>"; after a wrong number of arguments, where
// the help is.
int RunReportingFailures(const char* program, const std::function<int()>& body,
                         FailureReport report);
