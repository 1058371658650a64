/*
 * Turns a command line into a checked input file and optional alignator. The splitter makes
 * repeated scans over one string, each resuming where the last stopped, while the argv path only
 * filters. Either list then goes through the same checks, which answer an info option, throw a
 * Failure or yield the files.
 */
#include "cli/params.h"

#include <optional>

#include "cli/info_option.h"
#include "cli/program_start.h"
#include "failure/failure.h"
#include "platform/file_layer.h"

namespace {

bool IsSeparator(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

// Reads one parameter from position at, leaving at just past it. Empty when
// the end is reached first.
std::string NextParam(std::string_view line, std::size_t& at, const LeadByteTable& lead) {
    // Pairs of quotes in front of a parameter are skipped along with the separators, so `a "" b`
    // gives a and b.
    for (;;) {
        while (at < line.size() && IsSeparator(line[at])) ++at;
        if (line.substr(at, 2) != "\"\"") break;
        at += 2;
    }
    std::string param;
    // A lead byte takes the byte after it along, whatever that byte is.
    auto collect = [&] {
        if (lead[static_cast<unsigned char>(line[at])] && at + 1 < line.size()) param += line[at++];
        param += line[at++];
    };
    // A NUL byte is no separator yet stops this loop, so one at the start of a parameter yields an
    // empty one.
    while (at < line.size() && static_cast<unsigned char>(line[at]) > 32) {
        if (line[at] != '"') {
            collect();
            continue;
        }
        // Quotes may open inside a parameter: `a"b c"d` gives `ab cd`. An unclosed quote runs to
        // the end of the line.
        ++at;
        while (at < line.size() && line[at] != '"') collect();
        if (at < line.size()) ++at;
    }
    return param;
}

}  // namespace

std::vector<std::string> SplitParams(std::string_view commandLine, const LeadByteTable& lead) {
    std::size_t at = 0;
    NextParam(commandLine, at, lead);  // the program name
    std::vector<std::string> params;
    for (;;) {
        std::string param = NextParam(commandLine, at, lead);
        if (param.empty()) return params;
        params.push_back(std::move(param));
    }
}

std::vector<std::string> ParamsFromArgv(int argc, const char* const* argv) {
    std::vector<std::string> params;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '\0') params.emplace_back(argv[i]);
    return params;
}

std::optional<RunFiles> TakeParams(const std::vector<std::string>& params,
                                   const ProgramHelp& program, std::optional<std::size_t> unheld) {
    if (params.size() == 1 && !FileExists(params[0]) && AnswerInfoOption(params, program))
        return std::nullopt;
    if (params.empty() || params.size() > 2) throw Failure{FailureKind::WrongArgumentCount};
    if (unheld && *unheld < params.size())
        throw UnheldNameFailure(FailureKind::CannotOpen, params[*unheld]);
    RequireExisting(params[0], FailureKind::InputMissing);
    if (params.size() == 2) RequireExisting(params[1], FailureKind::AlignatorMissing);
    return RunFiles{params[0], params.size() == 2 ? params[1] : std::string()};
}
