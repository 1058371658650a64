/*
 * Prepares the process, then fills the argument list by the caller's rule, from the raw command
 * line when there is one and from argv otherwise.
 */
#include "cli/program_start.h"

#include <optional>

#include "cli/arguments.h"
#include "cli/params.h"
#include "platform/process.h"

ProgramStart StartProgram(int argc, const char* const* argv, CommandLineRule rule) {
    PrepareProcess();
    // Lead is filled first because both splitters read it.
    ProgramStart start{SystemLeadBytes(), {}};
    const std::optional<std::string> commandLine = RawCommandLine();
    switch (rule) {
    case CommandLineRule::Arguments:
        // With argc 0 the range is empty instead of starting past its end.
        start.Arguments = commandLine
                              ? SplitArguments(*commandLine, start.Lead)
                              : std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
        break;
    case CommandLineRule::Params:
        start.Arguments =
            commandLine ? SplitParams(*commandLine, start.Lead) : ParamsFromArgv(argc, argv);
        break;
    }
    return start;
}
