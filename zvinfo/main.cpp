// zvinfo: lists the blocks of a Zolvane block file with both checksums,
// checks how they lie in flash and tells what image zv2tovrik would make of
// the file, alone or with its alignator. Reads the files only; writes
// nothing but the report.
//
// Exit status, as cmp and diff have it: 0 when no problem is found (a block
// at least, every block whole with both its checksums holding and none below
// the base; with an alignator, its first address read and no MCU data at or
// past it); 1 when the file or the pair has problems; 2 on trouble: a wrong
// parameter count, a file that cannot be opened or read, a report that cannot
// be written, too little memory.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "blockfile/block_stop.h"
#include "blockfile/output_name.h"
#include "cli/params.h"
#include "cli/program_start.h"
#include "cli/run_reporting_failures.h"
#include "failure/failure.h"
#include "platform/file_layer.h"
#include "zvinfo/check.h"
#include "zvinfo/coverage.h"
#include "zvinfo/report.h"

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
    FileReader input(OpenInput(name), InputBufferSize);
    coverage.Clear();
    WriteTableHeading(report);
    const FileCheck check = CheckBlocks(
        input, coverage, [&](std::uint64_t index, const BlockRead& block, const BlockNotes& notes) {
            WriteBlockRow(report, index, block, notes);
        });
    input.Close();
    WriteFileEnd(report, check, coverage, ComposeOutputName(name, check.Layout.Summary, lead));
    return check;
}

// Tells on standard error, after the report, the likely mistake behind what
// it found: a raw image given for a block file, an alignator given first.
void HintAtMistakes(const std::string& inputName, const FileCheck& input,
                    const std::string& alignatorName, const std::optional<FileCheck>& alignator) {
    auto hintRaw = [](const std::string& name, const FileCheck& check) {
        if (check.Stop.Status == BlockStatus::BadMarker && check.Stop.FileOffset == 0)
            std::fprintf(stderr, "zvinfo: %s: %s\n", name.c_str(), StopDetail(check.Stop).c_str());
    };
    hintRaw(inputName, input);
    if (!alignator) return;
    hintRaw(alignatorName, *alignator);
    if (input.Layout.Summary.IsPpm && alignator->Blocks > 0 && !alignator->Layout.Summary.IsPpm)
        std::fprintf(stderr,
                     "zvinfo: %s: it is a language pack and %s is not: the MCU file comes first "
                     "(zvinfo %s %s)\n",
                     inputName.c_str(), alignatorName.c_str(), alignatorName.c_str(),
                     inputName.c_str());
}

// The message of every way a run fails; each is trouble, as cmp and diff
// have it: the check could not be made.
int ReportFailure(const Failure& failure) {
    switch (failure.Kind) {
    case FailureKind::WrongArgumentCount:
        std::printf("%s", Usage);
        break;
    case FailureKind::CannotOpen:
    case FailureKind::ReadFailed:
    case FailureKind::OutOfMemory:
    case FailureKind::InputMissing:
    case FailureKind::AlignatorMissing:
        PrintReaderMessage(failure);
        break;
    // zvinfo writes no file and tells block errors in its report: none of
    // the converters' failures reaches it.
    case FailureKind::CannotCreate:
    case FailureKind::HeldElsewhere:
    case FailureKind::WriteFailed:
    case FailureKind::TargetExists:
    case FailureKind::CannotMove:
    case FailureKind::BadMarker:
    case FailureKind::BelowBase:
    case FailureKind::InvalidAddress:
    case FailureKind::SizeNotWhole:
    case FailureKind::BeyondAddressRange:
    case FailureKind::DestinationIsSource:
        break;
    }
    return ExitTrouble;
}

int Run(const ProgramStart& start) {
    const std::optional<RunFiles> files = TakeParams(start.Arguments, Help, start.Unheld);
    if (!files) return ExitSuccess;

    // The report goes out in whole pieces, one write each, without a copy
    // through the stream's own buffer.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ReportOut report;
    report.Write = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); };
    AddressCoverage coverage;
    const FileCheck mcu = CheckFile(files->Input, coverage, report, start.Lead);
    std::uint64_t problems = ProblemCount(mcu);
    std::optional<FileCheck> alignator;
    if (!files->Alignator.empty()) {
        alignator = CheckFile(files->Alignator, coverage, report, start.Lead);
        const PairCheck pair = CheckPair(mcu, *alignator);
        problems += ProblemCount(*alignator) + pair.Problems;
        WritePairSummary(report, pair, files->Alignator,
                         ComposeOutputName(files->Input, mcu.Layout.Summary, start.Lead), problems);
    }
    report.Spill(SpillAmount::All);
    HintAtMistakes(files->Input, mcu, files->Alignator, alignator);
    return problems == 0 ? ExitSuccess : ExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    // Parameters are split as zv2tovrik splits them, so the image name told
    // is the one zv2tovrik gives for the same command line.
    const ProgramStart start = StartProgram(argc, argv, CommandLineRule::Params);
    // After a failure only the message follows what was already handed on.
    const int status = RunReportingFailures(
        "zvinfo", [&] { return Run(start); }, ReportFailure);
    return ConfirmOutput(status, "zvinfo", "report", ExitTrouble);
}
