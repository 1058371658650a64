/*
 * Gathers a program's arguments at start-up from the raw command line if there is one, else from
 * argv. The raw line is split by the program's rule, and a second split with another mark for
 * unrepresentable characters shows which argument holds one. That index travels with the
 * arguments, so a caller can refuse the name through the failure built here.
 */
#include "cli/program_start.h"

#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/params.h"
#include "platform/process.h"

namespace {

std::vector<std::string> Split(const std::string& commandLine, const LeadByteTable& lead,
                               CommandLineRule rule) {
    switch (rule) {
    case CommandLineRule::Arguments:
        return SplitArguments(commandLine, lead);
    case CommandLineRule::Params:
        return SplitParams(commandLine, lead);
    }
    return {};
}

}  // namespace

ProgramStart ArgumentsOfCommandLine(const std::string& commandLine,
                                    const std::optional<std::string>& asQuestion,
                                    const std::optional<std::string>& asStar,
                                    const LeadByteTable& lead, CommandLineRule rule) {
    ProgramStart start{lead, {}, {}};
    if (!asQuestion || !asStar) {
        start.Arguments = Split(commandLine, lead, rule);
        return start;
    }
    // Neither mark separates, quotes or leads, so both lines split alike, and
    // an argument that differs between them holds such a character.
    start.Arguments = Split(*asQuestion, lead, rule);
    const std::vector<std::string> starred = Split(*asStar, lead, rule);
    // A '?' the user typed is the same in both lines, whereas an unheld character gives `a?b`
    // against `a*b`. Only the first such index is kept.
    for (std::size_t i = 0; i < start.Arguments.size() && i < starred.size(); ++i)
        if (start.Arguments[i] != starred[i]) {
            start.Unheld = i;
            break;
        }
    return start;
}

ProgramStart StartProgram(int argc, const char* const* argv, CommandLineRule rule) {
    PrepareProcess();
    const std::optional<std::string> commandLine = RawCommandLine();
    if (!commandLine) {
        ProgramStart start{SystemLeadBytes(), {}, {}};
        // With argc 0 the range starts at argv itself, so it is empty rather than beginning past
        // its end. Unheld stays unset on this path.
        start.Arguments = rule == CommandLineRule::Arguments
                              ? std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)
                              : ParamsFromArgv(argc, argv);
        return start;
    }
    // A character the code page cannot hold is marked once as '?' and once
    // as '*'.
    return ArgumentsOfCommandLine(*commandLine, CommandLineMarkingUnheld('?'),
                                  CommandLineMarkingUnheld('*'), SystemLeadBytes(), rule);
}

// SystemError stays 0 because no system call failed, so RunReportingFailures prints this Detail
// without a system reason. The text has no newline and comes out as one line.
Failure UnheldNameFailure(FailureKind kind, const std::string& name) {
    return Failure(kind, name)
        .WithDetail("the name holds a character that the ANSI code page (" +
                    std::to_string(SystemCodePage()) +
                    ") cannot hold, shown here as ?: use a name, folders included, of characters "
                    "that code page holds (rename the file, or copy it to such a name)");
}
