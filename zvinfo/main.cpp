// zvinfo: lists the blocks of a Zolvane block file with both checksums,
// checks how they lie in flash and tells what image zv2tovrik would make of
// the file, alone or with its alignator. Reads the files only; writes
// nothing but the report.
//
// Exit status, as cmp and diff have it: 0 when no problem is found (every
// block whole with both its checksums holding and none below the base; with
// an alignator, its first address read and no MCU data at or past it); 1 when
// the file or the pair has problems; 2 on trouble: a wrong parameter count, a
// file that cannot be opened or read, a report that cannot be written, too
// little memory.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "coverage.h"
#include "failures.h"
#include "file_layer.h"
#include "output_name.h"
#include "params.h"
#include "program_start.h"
#include "report.h"
#include "stream_failure.h"

namespace {

constexpr std::size_t InputBufferSize = 128 * 1024;

constexpr const char* Usage =
    "Usage: zvinfo <zv_file>\n"
    "       zvinfo <zv_mcu_file> <zv_ppm_file>\n\n";

constexpr ProgramHelp Help = {
    "zvinfo", Usage, "Lists and verifies the blocks of Zolvane block files before flashing."};

// Reads one file and reports it; the coverage is left as the file's.
FileCheck CheckFile(const std::string& name, AddressCoverage& coverage, ReportOut& report,
                    const LeadByteTable& lead) {
    std::optional<InputFile> file = OpenInput(name);
    if (!file) throw StreamFailure{StreamFailureKind::CannotOpen, name};
    FileReader input(std::move(*file), InputBufferSize);
    coverage.Clear();
    WriteTableHeading(report);
    const FileCheck check = CheckBlocks(
        input, coverage, [&](std::uint64_t index, const BlockRead& block, const BlockNotes& notes) {
            WriteBlockRow(report, index, block, notes);
        });
    if (!input.Close()) throw StreamFailure{StreamFailureKind::ReadFailed, {}};
    WriteFileEnd(report, check, coverage, ComposeOutputName(name, check.Layout.Summary, lead));
    return check;
}

int Run(const ProgramStart& start) {
    const std::variant<RunFiles, int> taken = TakeParams(start.Arguments, Help, ExitTrouble);
    if (const int* status = std::get_if<int>(&taken)) return *status;
    const RunFiles& files = std::get<RunFiles>(taken);

    ReportOut report;
    report.Write = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); };
    const auto check = [&] {
        AddressCoverage coverage;
        const FileCheck mcu = CheckFile(files.Input, coverage, report, start.Lead);
        std::uint64_t problems = ProblemCount(mcu);
        if (!files.Alignator.empty()) {
            const FileCheck alignator = CheckFile(files.Alignator, coverage, report, start.Lead);
            const PairCheck pair = CheckPair(mcu, alignator);
            problems += ProblemCount(alignator) + pair.Problems;
            WritePairSummary(report, pair, files.Alignator,
                             ComposeOutputName(files.Input, mcu.Layout.Summary, start.Lead),
                             problems);
        }
        report.Spill(true);
        return problems == 0 ? ExitSuccess : ExitFailure;
    };
    return RunReportingFailures(check, ExitTrouble);
}

}  // namespace

int main(int argc, char** argv) {
    // Parameters are split as zv2tovrik splits them, so the image name told
    // is the one zv2tovrik gives for the same command line.
    const ProgramStart start = StartProgram(argc, argv, CommandLineRule::Params);
    // After a failure only the message follows what was already handed on.
    return ConfirmOutput(Run(start), "zvinfo", "report", ExitTrouble);
}
