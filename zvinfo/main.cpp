// zvinfo: lists the blocks of a Zolvane block file with both checksums,
// checks how they lie in flash and tells what image zv2tovrik would make of
// the file. Reads the file only; writes nothing.
//
// Exit status: 0 when every block is whole and both its checksums hold, 2 on
// a wrong parameter count, 1 on every problem found and every failure.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "assemble_image.h"
#include "block_checks.h"
#include "block_scan.h"
#include "file_stream.h"
#include "params.h"
#include "platform.h"
#include "report.h"
#include "stream_error.h"

namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
    // Parameters are split as zv2tovrik splits them, so the image name told
    // is the one zv2tovrik gives for the same command line.
    const LeadByteTable lead = SystemLeadBytes();
    const std::vector<std::string> params = ProgramParams(argc, argv, lead);

    if (params.size() != 1) {
        std::printf("Usage: zvinfo <zv_file>\n\n");
        return ExitUsage;
    }
    const std::string& inputName = params[0];
    if (!FileExists(inputName)) {
        std::printf("Error: Input file does not exist.\n\n");
        return ExitFailure;
    }

    FileScan scan;
    try {
        FileStream input = FileStream::OpenRead(inputName);
        std::vector<std::uint8_t> buffer(DataBufferSize);
        scan = ScanBlocks(input, buffer);
    } catch (const StreamError& error) {
        std::printf("Error: %s.\n\n", error.what());
        return ExitFailure;
    } catch (const std::bad_alloc&) {
        std::printf("Error: Out of memory.\n\n");
        return ExitFailure;
    }
    WriteReport(scan, inputName, lead,
                [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); });
    return ExitStatusOf(scan);
}
