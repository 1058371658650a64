// End-to-end cases that only Windows has: the programs split their raw
// command line themselves, files are opened with share modes, names never
// hold wildcards, '\' ends a folder part, and the code page may be one of
// double-byte characters.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/assertions.h"
#include "tests/support/blocks.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

const Bytes McuData = Pattern(1000);

// A language pack: "PPM" first, the language letter at data byte 40.
Bytes PpmData(char letter) {
    return AsPpmPack(Pattern(100, 7), static_cast<std::uint8_t>(letter));
}

const Bytes McuFile = BlockFile({{0x10000, McuData}});
const Bytes LangFile = BlockFile({{0x30000, PpmData('E')}});

// The image of McuFile: its data, then 0xFF up to 64 KiB.
Bytes McuImage() {
    Bytes image = McuData;
    image.resize(0x10000, 0xFF);
    return image;
}

RunResult Zv2tovrik(const ScratchDir& dir, const std::string& tail) {
    return RunCommandLine(ZV2TOVRIK_PATH, QuotedProgramName(ZV2TOVRIK_PATH) + " " + tail,
                          dir.Path());
}

RunResult Tovrik2zv(const ScratchDir& dir, const std::string& tail) {
    return RunCommandLine(TOVRIK2ZV_PATH, QuotedProgramName(TOVRIK2ZV_PATH) + " " + tail,
                          dir.Path());
}

// An open handle on a file of the test process, closed at the end of scope.
struct HeldFile {
    HeldFile(const fs::path& name, DWORD access, DWORD share)
        : Handle(CreateFileA(NameOf(name).c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
        if (Handle != INVALID_HANDLE_VALUE) CloseHandle(Handle);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    HANDLE Handle;
};

struct Zv2tovrikLineCase {
    const char* Tail;  // the command line after the program name
    std::string Output;
    int ExitCode;
    const char* Image;  // relative name of the image made, or nullptr
    std::size_t ImageSize;
};

TEST(WindowsZv2tovrikCommandLine, SplitsByItsOwnRules) {
    const std::string Usage =
        "Usage: zv2tovrik <zv_mcu_file> [<zv_ppm_file>]\n       zv2tovrik <zv_ppm_file>\n\n";
    const std::vector<Zv2tovrikLineCase> cases = {
        {"Phone.zv", "Output written to: Phone_MCU_00010000.fls\n\n", 0, "Phone_MCU_00010000.fls",
         0x10000},
        // Pairs of double quotes standing alone are no parameters.
        {"\"\" Phone.zv", "Output written to: Phone_MCU_00010000.fls\n\n", 0,
         "Phone_MCU_00010000.fls", 0x10000},
        {"\"\"\"\" Phone.zv \"\"", "Output written to: Phone_MCU_00010000.fls\n\n", 0,
         "Phone_MCU_00010000.fls", 0x10000},
        // A pair inside a parameter is dropped.
        {"Pho\"\"ne.zv", "Output written to: Phone_MCU_00010000.fls\n\n", 0,
         "Phone_MCU_00010000.fls", 0x10000},
        // A lone double quote at the end ends the list.
        {"Phone.zv \"", "Output written to: Phone_MCU_00010000.fls\n\n", 0,
         "Phone_MCU_00010000.fls", 0x10000},
        {"Phone.zv Lang.zv \"", "Output written to: Phone_MCU_00010000.fls\n\n", 0,
         "Phone_MCU_00010000.fls", 0x20000},
        // Tabs and other control characters separate like blanks.
        {"\tPhone.zv\x01Lang.zv\t", "Output written to: Phone_MCU_00010000.fls\n\n", 0,
         "Phone_MCU_00010000.fls", 0x20000},
        // Blanks inside double quotes, the whole name or just the blank.
        {"\"my phone.zv\"", "Output written to: my phone_MCU_00010000.fls\n\n", 0,
         "my phone_MCU_00010000.fls", 0x10000},
        {"my\" \"phone.zv", "Output written to: my phone_MCU_00010000.fls\n\n", 0,
         "my phone_MCU_00010000.fls", 0x10000},
        // An unclosed quoted run takes the rest of the line, blank included.
        {"Phone.zv \" Lang.zv", "Error: Alignator file does not exist.\n\n", 1, nullptr, 0},
        // A backslash is an ordinary character, also before a double quote.
        {"\"sub dir\\\"Phone.zv", "Output written to: sub dir\\Phone_MCU_00010000.fls\n\n", 0,
         "sub dir/Phone_MCU_00010000.fls", 0x10000},
        {"sub\\Phone.zv", "Output written to: sub\\Phone_MCU_00010000.fls\n\n", 0,
         "sub/Phone_MCU_00010000.fls", 0x10000},
        {"Old.fw\\Phone", "Output written to: Old.fw\\Phone_MCU_00010000.fls\n\n", 0,
         "Old.fw/Phone_MCU_00010000.fls", 0x10000},
        {"Phone.zv Lang.zv Phone.zv", Usage, 2, nullptr, 0},
        {"\"\" \"\"", Usage, 2, nullptr, 0},
    };
    for (const Zv2tovrikLineCase& c : cases) {
        SCOPED_TRACE(c.Tail);
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        fs::create_directory(dir / "sub dir");
        fs::create_directory(dir / "Old.fw");
        for (const char* name :
             {"Phone.zv", "my phone.zv", "sub/Phone.zv", "sub dir/Phone.zv", "Old.fw/Phone"})
            WriteBytes(dir / name, McuFile);
        WriteBytes(dir / "Lang.zv", LangFile);

        const RunResult run = Zv2tovrik(dir, c.Tail);
        EXPECT_EQ(run.Output, c.Output);
        EXPECT_EQ(run.ExitCode, c.ExitCode);
        if (c.Image == nullptr) continue;
        Bytes expected = McuImage();
        expected.resize(c.ImageSize, 0xFF);
        EXPECT_EQ(ReadBytes(dir / c.Image), expected);
        EXPECT_FALSE(fs::exists(dir / "tempdct3.tmp"));
    }
}

struct Tovrik2zvLineCase {
    const char* Tail;  // the command line after the program name
    std::string Output;
    int ExitCode;
    const char* Destination;  // relative name of the block file made, or nullptr
    std::uint32_t Address;
};

TEST(WindowsTovrik2zvCommandLine, SplitsByItsOwnRules) {
    const std::string Usage =
        "Usage:   tovrik2zv <start_addr> <src_file> <dst_file>\n\n"
        "Example: tovrik2zv 270000 NHM5_513_u27.fls NHM5_513_u.zv\n\n";
    const std::vector<Tovrik2zvLineCase> cases = {
        {"270000 image.fls out.zv", "Output written to \"out.zv\".\n\n", 0, "out.zv", 0x270000},
        {"270000\timage.fls\tout.zv", "Output written to \"out.zv\".\n\n", 0, "out.zv", 0x270000},
        // An empty quoted run is an empty argument: the start address 0.
        {"\"\" image.fls out.zv", "Output written to \"out.zv\".\n\n", 0, "out.zv", 0},
        {"270000 image.fls out.zv \"\"", Usage, 2, nullptr, 0},
        // A lone double quote at the end opens an empty fourth argument.
        {"270000 image.fls out.zv \"", Usage, 2, nullptr, 0},
        // Quoted and unquoted pieces join into one argument.
        {"270000 \"my image.fls\" \"out file.zv\"", "Output written to \"out file.zv\".\n\n", 0,
         "out file.zv", 0x270000},
        {"270000 my\" \"image.fls o\"ut\".zv", "Output written to \"out.zv\".\n\n", 0, "out.zv",
         0x270000},
        {"27\" \"00 image.fls out.zv", "Error: Invalid starting address.\n\n", 1, nullptr, 0},
        // Backslash + double quote is a double quote, in or out of a quoted run.
        {"270000 a\\\"b.fls out.zv", "Cannot open source file \"a\"b.fls\".\n\n", 1, nullptr, 0},
        {"270000 \"a\\\" b.fls\" out.zv", "Cannot open source file \"a\" b.fls\".\n\n", 1, nullptr,
         0},
        // A quoted run ending in a backslash goes on past its double quote.
        {"270000 \"sub\\\" image.fls out.zv", Usage, 2, nullptr, 0},
        // Every other backslash is kept as it is.
        {"270000 image.fls sub\\out.zv", "Output written to \"sub\\out.zv\".\n\n", 0, "sub/out.zv",
         0x270000},
        {"270000 sub\\image.fls sub\\\\out.zv", "Output written to \"sub\\\\out.zv\".\n\n", 0,
         "sub/out.zv", 0x270000},
    };
    const Bytes image = Pattern(8192);
    for (const Tovrik2zvLineCase& c : cases) {
        SCOPED_TRACE(c.Tail);
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        for (const char* name : {"image.fls", "my image.fls", "sub/image.fls"})
            WriteBytes(dir / name, image);

        const RunResult run = Tovrik2zv(dir, c.Tail);
        EXPECT_EQ(run.Output, c.Output);
        EXPECT_EQ(run.ExitCode, c.ExitCode);
        if (c.Destination != nullptr)
            EXPECT_EQ(ReadBytes(dir / c.Destination), BlockFile({{c.Address, image}}));
        else
            EXPECT_FALSE(fs::exists(dir / "out.zv"));
    }
}

RunResult Zvinfo(const ScratchDir& dir, const std::string& tail) {
    return RunCommandLine(ZVINFO_PATH, QuotedProgramName(ZVINFO_PATH) + " " + tail, dir.Path());
}

// The report's line that names the image zv2tovrik would make.
std::string ImageLine(const std::string& name) {
    return "\nImage:                " + name + ", 65536 bytes\n";
}

// zvinfo splits its command line as zv2tovrik does, so it names the image
// that zv2tovrik makes of the same command line.
TEST(WindowsZvinfoCommandLine, SplitsAsZv2tovrikDoes) {
    const std::vector<const char*> tails = {
        "Phone.zv",        "\"\" Phone.zv \"\"", "Pho\"\"ne.zv",
        "Phone.zv \"",     "\tPhone.zv\t",       "\"my phone.zv\"",
        "my\" \"phone.zv", "sub\\Phone.zv",      "\"sub dir\\\"Phone.zv",
    };
    for (const char* tail : tails) {
        SCOPED_TRACE(tail);
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        fs::create_directory(dir / "sub dir");
        for (const char* name : {"Phone.zv", "my phone.zv", "sub/Phone.zv", "sub dir/Phone.zv"})
            WriteBytes(dir / name, McuFile);

        const RunResult info = Zvinfo(dir, tail);
        EXPECT_EQ(info.ExitCode, 0) << info.Output;
        const RunResult convert = Zv2tovrik(dir, tail);
        ASSERT_EQ(convert.ExitCode, 0) << convert.Output;
        const std::string prefix = "Output written to: ";
        const std::string name = convert.Output.substr(
            prefix.size(), convert.Output.size() - prefix.size() - 2);  // less "\n\n"
        EXPECT_TRUE(Contains(info.Output, ImageLine(name))) << "zv2tovrik wrote " << name;
    }
}

const std::string ZvinfoUsage =
    "Usage: zvinfo <zv_file>\n"
    "       zvinfo <zv_mcu_file> <zv_ppm_file>\n\n";

TEST(WindowsZvinfoCommandLine, RefusesWhatZv2tovrikRefuses) {
    struct Case {
        const char* Tail;
        std::string Output;
        int ExitCode;
    };
    const std::vector<Case> cases = {
        {"Phone.zv Lang.zv Lang.zv", ZvinfoUsage, 2},
        {"\"\" \"\"", ZvinfoUsage, 2},
        {"Ph*.zv", "Error: Input file does not exist.\n\n", 2},
        {"Phone.z?", "Error: Input file does not exist.\n\n", 2},
        {"sub", "Error: Input file does not exist.\n\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Tail);
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        WriteBytes(dir / "Phone.zv", McuFile);
        WriteBytes(dir / "Lang.zv", LangFile);
        const RunResult run = Zvinfo(dir, c.Tail);
        EXPECT_EQ(run.Output, c.Output);
        EXPECT_EQ(run.ExitCode, c.ExitCode);
    }
}

TEST(WindowsCommandLine, QuotedProgramNameWithBlanksIsPassedOver) {
    ScratchDir dir;
    fs::create_directory(dir / "my tools");
    fs::copy_file(ZV2TOVRIK_PATH, dir / "my tools" / "zv2tovrik.exe");
    fs::copy_file(TOVRIK2ZV_PATH, dir / "my tools" / "tovrik2zv.exe");
    WriteBytes(dir / "Phone.zv", McuFile);

    const fs::path zv2tovrik = dir / "my tools" / "zv2tovrik.exe";
    RunResult run =
        RunCommandLine(zv2tovrik, QuotedProgramName(zv2tovrik) + " Phone.zv", dir.Path());
    EXPECT_EQ(run.Output, "Output written to: Phone_MCU_00010000.fls\n\n");
    EXPECT_EQ(run.ExitCode, 0);

    const fs::path tovrik2zv = dir / "my tools" / "tovrik2zv.exe";
    run = RunCommandLine(tovrik2zv,
                         QuotedProgramName(tovrik2zv) + " 10000 Phone_MCU_00010000.fls back.zv",
                         dir.Path());
    EXPECT_EQ(run.Output, "Output written to \"back.zv\".\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    const Bytes image = McuImage();
    std::vector<TestBlock> blocks;
    for (std::size_t at = 0; at < image.size(); at += 8192)
        blocks.push_back({static_cast<std::uint32_t>(0x10000 + at),
                          Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                                image.begin() + static_cast<std::ptrdiff_t>(at + 8192))});
    EXPECT_EQ(ReadBytes(dir / "back.zv"), BlockFile(blocks));
}

TEST(WindowsShareModes, InputHeldOpenForWritingCannotBeOpened) {
    // zvinfo's 2: it could not check the file.
    for (const auto& [program, exitCode] : {std::pair{&Zv2tovrik, 1}, std::pair{&Zvinfo, 2}}) {
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", McuFile);
        const HeldFile writer(dir / "Phone.zv", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(writer.Handle, INVALID_HANDLE_VALUE);

        const RunResult run = program(dir, "Phone.zv");
        EXPECT_EQ(run.Output, "Error: Cannot open file Phone.zv.\n\n");
        EXPECT_EQ(run.ExitCode, exitCode);
        EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"Phone.zv"});
    }
}

TEST(WindowsShareModes, AlignatorHeldOpenForWritingCannotBeOpened) {
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", McuFile);
    WriteBytes(dir / "Lang.zv", LangFile);
    const HeldFile writer(dir / "Lang.zv", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(writer.Handle, INVALID_HANDLE_VALUE);

    const RunResult run = Zv2tovrik(dir, "Phone.zv Lang.zv");
    EXPECT_EQ(run.Output, "Error: Cannot open file Lang.zv.\n\n");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_FALSE(fs::exists(dir / "Phone_MCU_00010000.fls"));
}

TEST(WindowsShareModes, InputHeldOpenForReadingIsReadAllTheSame) {
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", McuFile);
    WriteBytes(dir / "Lang.zv", LangFile);
    const HeldFile reader(dir / "Phone.zv", GENERIC_READ, FILE_SHARE_READ);
    const HeldFile alignatorReader(dir / "Lang.zv", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(reader.Handle, INVALID_HANDLE_VALUE);
    ASSERT_NE(alignatorReader.Handle, INVALID_HANDLE_VALUE);

    const RunResult run = Zv2tovrik(dir, "Phone.zv Lang.zv");
    EXPECT_EQ(run.Output, "Output written to: Phone_MCU_00010000.fls\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    Bytes expected = McuImage();
    expected.resize(0x20000, 0xFF);
    EXPECT_EQ(ReadBytes(dir / "Phone_MCU_00010000.fls"), expected);
}

// Closes a handle half a second after it is made, on a thread of its own;
// the run cannot get past the held file before that, so its success shows
// that it waited. The destructor waits for the thread.
class CloseLater {
public:
    explicit CloseLater(HANDLE handle)
        : thread_(CreateThread(nullptr, 0, &CloseLater::Run, handle, 0, nullptr)) {}
    ~CloseLater() {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    CloseLater(const CloseLater&) = delete;
    CloseLater& operator=(const CloseLater&) = delete;

private:
    static DWORD WINAPI Run(void* handle) {
        Sleep(500);
        CloseHandle(static_cast<HANDLE>(handle));
        return 0;
    }
    HANDLE thread_;
};

TEST(WindowsShareModes, TempImageHeldOpenByAnotherIsWaitedFor) {
    const struct {
        const char* Name;
        DWORD Access;
        DWORD Share;
    } holders[] = {
        // Even a reader that allows everything keeps the unshared create out.
        {"a reader that shares all", GENERIC_READ,
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
        // A run of zv2tovrik holds it for itself, sharing only its deletion.
        {"another run", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE},
    };
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.Name);
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", McuFile);
        WriteBytes(dir / "tempdct3.tmp", {'o', 'l', 'd'});
        const HANDLE held =
            CreateFileA(NameOf(dir / "tempdct3.tmp").c_str(), holder.Access, holder.Share, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);

        RunResult run;
        {
            const CloseLater release(held);
            run = Zv2tovrik(dir, "Phone.zv");
        }

        EXPECT_EQ(run.Output, "Output written to: Phone_MCU_00010000.fls\n\n");
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(ReadBytes(dir / "Phone_MCU_00010000.fls"), McuImage());
        EXPECT_EQ(Listing(dir.Path()),
                  (std::vector<std::string>{"Phone.zv", "Phone_MCU_00010000.fls"}));
    }
}

// Starts zv2tovrik once for each input in dir, at most together at a time,
// as `xargs -P` starts them, their output thrown away; the exit status of
// each run, in the order of inputs.
std::vector<DWORD> Zv2tovrikForEach(const ScratchDir& dir, const std::vector<std::string>& inputs,
                                    std::size_t together) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE discard = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::vector<DWORD> statuses(inputs.size(), 0xFFFFFFFF);
    std::vector<std::pair<std::size_t, HANDLE>> running;
    const auto finishOne = [&] {
        const HANDLE first = running.front().second;
        WaitForSingleObject(first, INFINITE);
        GetExitCodeProcess(first, &statuses[running.front().first]);
        CloseHandle(first);
        running.erase(running.begin());
    };
    const std::string folder = NameOf(fs::absolute(dir.Path()));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (running.size() == together) finishOne();
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = discard;
        startup.hStdError = discard;
        PROCESS_INFORMATION process{};
        std::string line = QuotedProgramName(ZV2TOVRIK_PATH) + " " + inputs[i];
        if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                           &startup, &process) == 0)
            continue;
        CloseHandle(process.hThread);
        running.emplace_back(i, process.hProcess);
    }
    while (!running.empty()) finishOne();
    CloseHandle(discard);
    return statuses;
}

// A hundred conversions in one folder at once, as a batch file may start
// them: each waits its turn for tempdct3.tmp, also where another run made the
// name between two steps of this one, and every one converts.
TEST(WindowsShareModes, ParallelConversionsInOneFolderAllSucceed) {
    ScratchDir dir;
    constexpr int Files = 100;
    std::vector<std::string> inputs;
    std::vector<Bytes> images;
    for (int i = 0; i < Files; ++i) {
        const auto base = static_cast<std::uint32_t>(0x10000 * (i + 1));
        const Bytes data =
            Pattern(3000 + 97 * static_cast<std::size_t>(i), static_cast<std::uint8_t>(i));
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.zv", i);
        WriteBytes(dir / name, BlockFile({{base, data}}));
        inputs.push_back(name);
        Bytes image = data;
        image.resize(0x10000, 0xFF);
        images.push_back(image);
    }

    const std::vector<DWORD> statuses = Zv2tovrikForEach(dir, inputs, 100);

    for (int i = 0; i < Files; ++i) {
        const auto at = static_cast<std::size_t>(i);
        char name[40];
        std::snprintf(name, sizeof name, "f%03d_MCU_%08X.fls", i, 0x10000 * (i + 1));
        SCOPED_TRACE(name);
        EXPECT_EQ(statuses[at], 0u);
        ASSERT_TRUE(fs::is_regular_file(dir / name));
        EXPECT_EQ(ReadBytes(dir / name), images[at]);
    }
    EXPECT_FALSE(fs::exists(dir / "tempdct3.tmp"));
}

TEST(WindowsShareModes, InputOrAlignatorNamedTempImageIsLeftIntact) {
    for (const char* tail : {"tempdct3.tmp", "Phone.zv tempdct3.tmp", ".\\TEMPDCT3.TMP"}) {
        SCOPED_TRACE(tail);
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", McuFile);
        WriteBytes(dir / "tempdct3.tmp", LangFile);
        const RunResult run = Zv2tovrik(dir, tail);
        EXPECT_EQ(run.Output, "Error: Cannot create file tempdct3.tmp.\n\n");
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(ReadBytes(dir / "tempdct3.tmp"), LangFile);
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"Phone.zv", "tempdct3.tmp"}));
    }
}

TEST(WindowsTempImage, HiddenOneFromAnEarlierRunIsEmptied) {
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", McuFile);
    WriteBytes(dir / "tempdct3.tmp", Bytes(0x30000, 0x55));
    ASSERT_NE(SetFileAttributesA(NameOf(dir / "tempdct3.tmp").c_str(),
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              0);

    const RunResult run = Zv2tovrik(dir, "Phone.zv");
    EXPECT_EQ(run.Output, "Output written to: Phone_MCU_00010000.fls\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "Phone_MCU_00010000.fls"), McuImage());
    EXPECT_FALSE(fs::exists(dir / "tempdct3.tmp"));
}

TEST(WindowsTempImage, ReadOnlyOneIsLeftIntact) {
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", McuFile);
    WriteBytes(dir / "tempdct3.tmp", {'o', 'l', 'd'});
    const std::string temp = NameOf(dir / "tempdct3.tmp");
    ASSERT_NE(SetFileAttributesA(temp.c_str(), FILE_ATTRIBUTE_READONLY), 0);
    if (HeldFile(temp, GENERIC_WRITE, 0).Handle != INVALID_HANDLE_VALUE) {
        SetFileAttributesA(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "read-only files are writable here (Wine run as root)";
    }

    const RunResult run = Zv2tovrik(dir, "Phone.zv");
    EXPECT_EQ(run.Output, "Error: Cannot create file tempdct3.tmp.\n\n");
    EXPECT_EQ(run.ExitCode, 1);
    SetFileAttributesA(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Text(ReadBytes(dir / "tempdct3.tmp")), "old");
}

// The number of names the file has, or 0 when it cannot be opened.
DWORD LinkCount(const fs::path& name) {
    const HeldFile file(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.Handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(file.Handle, &info) == 0)
        return 0;
    return info.nNumberOfLinks;
}

// tempdct3.tmp as a second name of another file: the name is replaced by the
// new image, the other file keeps its content and is left with one name.
TEST(WindowsTempImage, HardLinkedOneIsReplacedNotWrittenThrough) {
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden" : "normal");
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", McuFile);
        const Bytes keep = Pattern(300, 9);
        WriteBytes(dir / "Keep.bin", keep);
        fs::create_hard_link(dir / "Keep.bin", dir / "tempdct3.tmp");
        if (hidden) {
            ASSERT_NE(SetFileAttributesA(NameOf(dir / "Keep.bin").c_str(), FILE_ATTRIBUTE_HIDDEN),
                      0);
        }
        ASSERT_EQ(LinkCount(dir / "Keep.bin"), 2u);

        const RunResult run = Zv2tovrik(dir, "Phone.zv");
        EXPECT_EQ(run.Output, "Output written to: Phone_MCU_00010000.fls\n\n");
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(ReadBytes(dir / "Keep.bin"), keep);
        EXPECT_EQ(LinkCount(dir / "Keep.bin"), 1u);
        EXPECT_EQ(ReadBytes(dir / "Phone_MCU_00010000.fls"), McuImage());
        EXPECT_EQ(LinkCount(dir / "Phone_MCU_00010000.fls"), 1u);
        EXPECT_EQ(Listing(dir.Path()),
                  (std::vector<std::string>{"Keep.bin", "Phone.zv", "Phone_MCU_00010000.fls"}));
    }
}

// Held open under its other name, the file is one that someone uses: the run
// waits for it, then replaces the name and leaves the other file whole.
TEST(WindowsTempImage, HardLinkedOneHeldOpenIsWaitedFor) {
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", McuFile);
    const Bytes keep = Pattern(300, 9);
    WriteBytes(dir / "Keep.bin", keep);
    fs::create_hard_link(dir / "Keep.bin", dir / "tempdct3.tmp");
    const HANDLE reader = CreateFileA(NameOf(dir / "Keep.bin").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);

    RunResult run;
    {
        const CloseLater release(reader);
        run = Zv2tovrik(dir, "Phone.zv");
    }

    EXPECT_EQ(run.Output, "Output written to: Phone_MCU_00010000.fls\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "Keep.bin"), keep);
    EXPECT_EQ(LinkCount(dir / "Keep.bin"), 1u);
    EXPECT_EQ(ReadBytes(dir / "Phone_MCU_00010000.fls"), McuImage());
}

// A symbolic link named tempdct3.tmp is replaced itself; its target keeps its
// content.
TEST(WindowsTempImage, SymbolicLinkIsReplacedNotWrittenThrough) {
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", McuFile);
    const Bytes keep = Pattern(300, 9);
    WriteBytes(dir / "Keep.bin", keep);
    const std::string temp = NameOf(dir / "tempdct3.tmp");
    const BOOL made =
        CreateSymbolicLinkA(temp.c_str(), "Keep.bin", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = GetFileAttributesA(temp.c_str());
    if (made == 0 || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "no symbolic link can be made here (Windows needs a privilege or "
                        "developer mode; Wine 8 makes none)";
    }

    const RunResult run = Zv2tovrik(dir, "Phone.zv");
    EXPECT_EQ(run.Output, "Output written to: Phone_MCU_00010000.fls\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "Keep.bin"), keep);
    EXPECT_EQ(ReadBytes(dir / "Phone_MCU_00010000.fls"), McuImage());
    const DWORD published = GetFileAttributesA(NameOf(dir / "Phone_MCU_00010000.fls").c_str());
    EXPECT_EQ(published & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(Listing(dir.Path()),
              (std::vector<std::string>{"Keep.bin", "Phone.zv", "Phone_MCU_00010000.fls"}));
}

// The volume serial number of a folder, or none.
std::optional<DWORD> VolumeOf(const fs::path& folder) {
    const HANDLE handle = CreateFileA(NameOf(folder).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known) return std::nullopt;
    return info.dwVolumeSerialNumber;
}

// The image moves onto the input's volume by a copy of zv2tovrik's own into
// a temporary file beside the output name, flushed and then moved to the
// name without replacing anything; tempdct3.tmp is removed only once the
// copy is whole under its name, and no temporary file is left. The second volume
// is a folder named by ZOLVANE_OTHER_VOLUME (CI maps a drive onto another
// file system for it).
TEST(WindowsMove, OntoAnotherVolumeCopiesThenRemoves) {
    const char* other = std::getenv("ZOLVANE_OTHER_VOLUME");
    if (other == nullptr || *other == '\0')
        GTEST_SKIP() << "ZOLVANE_OTHER_VOLUME names no folder on a second volume";
    ScratchDir work;
    ScratchDir inputs{fs::path(other)};
    const std::optional<DWORD> workVolume = VolumeOf(work.Path());
    const std::optional<DWORD> inputVolume = VolumeOf(inputs.Path());
    if (!workVolume || !inputVolume || *workVolume == *inputVolume)
        GTEST_SKIP() << other << " is not on another volume than " << work.Path();

    for (const bool outputExists : {false, true}) {
        SCOPED_TRACE(outputExists ? "the output name is taken" : "a free output name");
        fs::remove_all(work / "tempdct3.tmp");
        fs::remove_all(inputs / "Phone_MCU_00010000.fls");
        WriteBytes(inputs / "Phone.zv", McuFile);
        if (outputExists) WriteBytes(inputs / "Phone_MCU_00010000.fls", {'o', 'l', 'd'});
        const std::string output = NameOf(inputs / "Phone_MCU_00010000.fls");

        const RunResult run = Zv2tovrik(work, "\"" + NameOf(inputs / "Phone.zv") + "\"");

        if (outputExists) {
            EXPECT_EQ(run.Output, "Error: " + output +
                                      " already exists; the image is kept in tempdct3.tmp.\n\n");
            EXPECT_EQ(run.ExitCode, 1);
            EXPECT_EQ(Text(ReadBytes(inputs / "Phone_MCU_00010000.fls")), "old");
            EXPECT_EQ(ReadBytes(work / "tempdct3.tmp"), McuImage());
        } else {
            EXPECT_EQ(run.Output, "Output written to: " + output + "\n\n");
            EXPECT_EQ(run.ExitCode, 0);
            EXPECT_EQ(ReadBytes(inputs / "Phone_MCU_00010000.fls"), McuImage());
            EXPECT_EQ(Listing(work.Path()), std::vector<std::string>{});
        }
        EXPECT_EQ(Listing(inputs.Path()),
                  (std::vector<std::string>{"Phone.zv", "Phone_MCU_00010000.fls"}));
        EXPECT_EQ(ReadBytes(inputs / "Phone.zv"), McuFile);
    }
}

TEST(WindowsMove, NeverReplacesAFileOrFolderOfTheOutputName) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        WriteBytes(dir / "sub" / "Phone.zv", McuFile);
        const fs::path target = dir / "sub" / "Phone_MCU_00010000.fls";
        if (folder)
            fs::create_directory(target);
        else
            WriteBytes(target, {'o', 'l', 'd'});

        const RunResult run = Zv2tovrik(dir, "sub\\Phone.zv");
        EXPECT_EQ(run.Output,
                  "Error: sub\\Phone_MCU_00010000.fls already exists; the image is "
                  "kept in tempdct3.tmp.\n\n");
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(ReadBytes(dir / "tempdct3.tmp"), McuImage());
        if (folder)
            EXPECT_TRUE(fs::is_directory(target));
        else
            EXPECT_EQ(Text(ReadBytes(target)), "old");
    }
}

// Control characters too: a letter 0x0A, 0x01 or 0x1F.
TEST(WindowsMove, LanguageLetterThatNoNameMayHoldIsRefused) {
    for (const char letter : {'?', '*', '<', '>', '|', '"', '\n', '\x01', '\x1F'}) {
        SCOPED_TRACE(letter);
        ScratchDir dir;
        WriteBytes(dir / "Lang.zv", BlockFile({{0x30000, PpmData(letter)}}));
        const std::string output = std::string("Lang_PPM_") + letter + "_00030000.fls";

        const RunResult run = Zv2tovrik(dir, "Lang.zv");
        EXPECT_EQ(run.Output, "Error: Cannot move the image to " + output +
                                  "; it is kept in tempdct3.tmp.\n\n");
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"Lang.zv", "tempdct3.tmp"}));
    }
}

// The system's own words for code, as FormatMessageA gives them.
std::string SystemWords(DWORD code) {
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
    return std::string(text, length);
}

// The system's reason after the message, on standard error: the text of
// FormatMessageA for the failing call's code without its line end or closing
// period, as strerror gives it on POSIX, also for a name found not to exist;
// none where no system call failed.
// The words are taken from the system, so that Wine's and Windows' both hold.
TEST(WindowsReasons, SystemFailuresTellTheSystemsReason) {
    struct Case {
        bool Zv2tovrik;
        const char* Tail;
        std::string Output;
        std::string ErrorsBeforeReason;  // empty: nothing on standard error
        DWORD Code = 0;
    };
    const std::vector<Case> cases = {
        {false, "270000 folder out.zv", "Cannot open source file \"folder\".\n\n",
         "tovrik2zv: folder: ", ERROR_ACCESS_DENIED},
        {false, "270000 image.fls folder", "Cannot create destination file \"folder\".\n\n",
         "tovrik2zv: folder: ", ERROR_ACCESS_DENIED},
        {false, "270000 image.fls missing\\out.zv",
         "Cannot create destination file \"missing\\out.zv\".\n\n",
         "tovrik2zv: missing\\out.zv: ", ERROR_PATH_NOT_FOUND},
        // The existence test's reason: a folder is refused as opening it is.
        {true, "Phone.zv folder", "Error: Alignator file does not exist.\n\n",
         "zv2tovrik: folder: ", ERROR_ACCESS_DENIED},
        {true, "Phone.zv missing.zv", "Error: Alignator file does not exist.\n\n",
         "zv2tovrik: missing.zv: ", ERROR_FILE_NOT_FOUND},
        {true, "Phone.zv Ph?ne.zv", "Error: Alignator file does not exist.\n\n",
         "zv2tovrik: Ph?ne.zv: ", ERROR_INVALID_NAME},
        // No system call failed, and the message says all.
        {false, "270000 image.fls .\\image.fls",
         "Error: Destination file \".\\image.fls\" is the source file itself.\n\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Tail);
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", McuFile);
        WriteBytes(dir / "image.fls", Pattern(8192));
        fs::create_directory(dir / "folder");
        const RunResult run = c.Zv2tovrik ? Zv2tovrik(dir, c.Tail) : Tovrik2zv(dir, c.Tail);
        EXPECT_EQ(run.Output, c.Output);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(Listing(dir.Path()),
                  (std::vector<std::string>{"Phone.zv", "folder", "image.fls"}));
        if (c.ErrorsBeforeReason.empty()) {
            EXPECT_EQ(run.Errors, "");
            continue;
        }
        // One line: the prefix, then the system's words up to where only the
        // closing period, blanks and the line end are left.
        const std::string words = SystemWords(c.Code);
        ASSERT_FALSE(words.empty());
        ASSERT_EQ(run.Errors.rfind(c.ErrorsBeforeReason, 0), 0u) << run.Errors;
        ASSERT_EQ(run.Errors.back(), '\n');
        const std::string reason = run.Errors.substr(
            c.ErrorsBeforeReason.size(), run.Errors.size() - c.ErrorsBeforeReason.size() - 1);
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(words.rfind(reason, 0), 0u) << "reason: " << reason << ", words: " << words;
        EXPECT_EQ(words.find_first_not_of(". \r\n", reason.size()), std::string::npos)
            << "reason: " << reason << ", words: " << words;
    }
}

TEST(WindowsNames, WildcardsNeverMatch) {
    struct Case {
        bool Zv2tovrik;
        const char* Tail;
        std::string Output;
    };
    const std::vector<Case> cases = {
        {true, "Ph*.zv", "Error: Input file does not exist.\n\n"},
        {true, "Phone.z?", "Error: Input file does not exist.\n\n"},
        {true, "Phone.zv La?g.zv", "Error: Alignator file does not exist.\n\n"},
        {true, "Phone.zv *", "Error: Alignator file does not exist.\n\n"},
        {false, "270000 imag?.fls out.zv", "Cannot open source file \"imag?.fls\".\n\n"},
        {false, "270000 *.fls out.zv", "Cannot open source file \"*.fls\".\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Tail);
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", McuFile);
        WriteBytes(dir / "Lang.zv", LangFile);
        WriteBytes(dir / "image.fls", Pattern(8192));
        const RunResult run = c.Zv2tovrik ? Zv2tovrik(dir, c.Tail) : Tovrik2zv(dir, c.Tail);
        EXPECT_EQ(run.Output, c.Output);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(Listing(dir.Path()),
                  (std::vector<std::string>{"Lang.zv", "Phone.zv", "image.fls"}));
    }
}

// --help sends a Windows user to the page's text in the .zip, not to man.
TEST(WindowsHelp, PointsAtThePagesTextInTheZip) {
    ScratchDir dir;
    for (const auto& [program, path] :
         {std::pair{"tovrik2zv", TOVRIK2ZV_PATH}, std::pair{"zv2tovrik", ZV2TOVRIK_PATH},
          std::pair{"zvinfo", ZVINFO_PATH}}) {
        SCOPED_TRACE(program);
        const RunResult run = RunProgram(path, {"--help"}, dir.Path());
        const std::string end = std::string("\n\nSee share\\doc\\zolvane\\") + program +
                                ".txt, beside the bin folder, for the details.\n\n";
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(run.Output.ends_with(end)) << run.Output;
        EXPECT_EQ(run.Output.find("man "), std::string::npos) << run.Output;
    }
}

// A destination name that Windows refuses is refused before anything is
// made: no temporary file is written first.
TEST(WindowsNames, RefusedCharactersInTheDestinationMakeNothing) {
    struct Case {
        const char* Tail;
        std::string Destination;
    };
    const std::vector<Case> cases = {
        {"270000 image.fls a\\\"b.zv", "a\"b.zv"},
        {"270000 image.fls a<b.zv", "a<b.zv"},
        {"270000 image.fls a>b.zv", "a>b.zv"},
        {"270000 image.fls a|b.zv", "a|b.zv"},
        {"270000 image.fls a\x01"
         "b.zv",
         "a\x01"
         "b.zv"},
        {"270000 image.fls a\x1F"
         "b.zv",
         "a\x1F"
         "b.zv"},
        {"270000 image.fls a*.zv", "a*.zv"},
        {"270000 image.fls a?.zv", "a?.zv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Destination);
        ScratchDir dir;
        WriteBytes(dir / "image.fls", Pattern(4 * 8192));
        const RunResult run = Tovrik2zv(dir, c.Tail);
        EXPECT_EQ(run.Output, "Cannot create destination file \"" + c.Destination + "\".\n\n");
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(run.Errors.rfind("tovrik2zv: " + c.Destination + ": ", 0), 0u) << run.Errors;
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"image.fls"}));
    }
}

TEST(WindowsNames, DestinationSpelledOtherwiseIsStillTheSource) {
    for (const char* destination : {"IMAGE.FLS", ".\\image.fls", "sub\\..\\Image.fls"}) {
        SCOPED_TRACE(destination);
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        const Bytes image = Pattern(8192);
        WriteBytes(dir / "image.fls", image);
        const RunResult run = Tovrik2zv(dir, std::string("270000 image.fls ") + destination);
        EXPECT_EQ(run.Output, std::string("Error: Destination file \"") + destination +
                                  "\" is the source file itself.\n\n");
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(ReadBytes(dir / "image.fls"), image);
    }
}

// ---------------------------------------------------------------------------
// tovrik2zv's destination: a device name is written directly, a file is
// replaced whole or refused, never written in place.

// The file index of name, which a file replaced whole does not keep; none
// when it cannot be opened.
std::optional<std::uint64_t> FileIndexOf(const fs::path& name) {
    const HeldFile file(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.Handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(file.Handle, &info) == 0)
        return std::nullopt;
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// A device name as an input (NUL, CON, with or without an extension, in
// any case) is refused at once, as a device: never read as an empty block
// file or image, and nothing is made of it.
TEST(WindowsInputs, DeviceNamesAreRefused) {
    for (const char* device : {"NUL", "nul", "CON", "con", "NUL.zv", "con.txt", "sub\\NUL"}) {
        SCOPED_TRACE(device);
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        WriteBytes(dir / "in.zv", McuFile);
        const std::vector<std::string> before = Listing(dir.Path());
        const std::string name = device;
        const struct {
            const char* Program;
            std::string Tail;
            std::string Output;
            int ExitCode;
        } runs[] = {
            {ZV2TOVRIK_PATH, name, "Error: Cannot open file " + name + ".\n\n", 1},
            {ZV2TOVRIK_PATH, "in.zv " + name, "Error: Cannot open file " + name + ".\n\n", 1},
            {ZVINFO_PATH, name, "Error: Cannot open file " + name + ".\n\n", 2},
            {TOVRIK2ZV_PATH, "0 " + name + " out.zv",
             "Cannot open source file \"" + name + "\".\n\n", 1},
        };
        for (const auto& r : runs) {
            SCOPED_TRACE(r.Tail);
            const RunResult run =
                RunCommandLine(r.Program, QuotedProgramName(r.Program) + " " + r.Tail, dir.Path());
            EXPECT_EQ(run.Output, r.Output);
            EXPECT_EQ(run.ExitCode, r.ExitCode);
            EXPECT_EQ(Listing(dir.Path()), before);
        }
    }
}

TEST(WindowsDestination, DeviceNamesAreWrittenDirectly) {
    for (const char* destination : {"NUL", "nul", "Nul", "NUL.zv", "nul.txt", "NuL.tar.gz",
                                    "sub\\NUL", "sub\\nul.zv", "\\\\.\\NUL"}) {
        SCOPED_TRACE(destination);
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        WriteBytes(dir / "image.fls", Pattern(3 * 8192));
        const std::vector<std::string> before = Listing(dir.Path());

        const RunResult run = Tovrik2zv(dir, std::string("270000 image.fls ") + destination);

        EXPECT_EQ(run.Output, std::string("Output written to \"") + destination + "\".\n\n");
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(Listing(dir.Path()), before);
        EXPECT_EQ(Listing(dir / "sub"), std::vector<std::string>{});
    }
}

TEST(WindowsDestination, FileIsReplacedWhole) {
    ScratchDir dir;
    const Bytes image = Pattern(3 * 8192, 4);
    WriteBytes(dir / "image.fls", image);
    WriteBytes(dir / "out.zv", {'o', 'l', 'd'});
    const std::optional<std::uint64_t> earlier = FileIndexOf(dir / "out.zv");
    ASSERT_TRUE(earlier);

    const RunResult run = Tovrik2zv(dir, "270000 image.fls out.zv");

    EXPECT_EQ(run.Output, "Output written to \"out.zv\".\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "out.zv"), BlocksOf(image, 0x270000));
    EXPECT_NE(FileIndexOf(dir / "out.zv"), earlier) << "written in place";
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"image.fls", "out.zv"}));
}

TEST(WindowsDestination, ReadOnlyOneIsRefused) {
    ScratchDir dir;
    WriteBytes(dir / "image.fls", Pattern(3 * 8192));
    WriteBytes(dir / "out.zv", {'o', 'l', 'd'});
    const std::string destination = NameOf(dir / "out.zv");
    ASSERT_NE(SetFileAttributesA(destination.c_str(), FILE_ATTRIBUTE_READONLY), 0);

    const RunResult run = Tovrik2zv(dir, "270000 image.fls out.zv");

    EXPECT_EQ(run.Output, "Cannot create destination file \"out.zv\".\n\n");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(GetFileAttributesA(destination.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    SetFileAttributesA(destination.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Text(ReadBytes(dir / "out.zv")), "old");
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"image.fls", "out.zv"}));
}

// A symbolic link (a reparse point) stays; the file it leads to is replaced
// whole, not written through.
TEST(WindowsDestination, SymbolicLinkStaysAndItsFileIsReplaced) {
    ScratchDir dir;
    fs::create_directory(dir / "sub");
    const Bytes image = Pattern(3 * 8192, 4);
    WriteBytes(dir / "image.fls", image);
    WriteBytes(dir / "sub" / "target.zv", {'o', 'l', 'd'});
    const std::string link = NameOf(dir / "out.zv");
    const BOOL made = CreateSymbolicLinkA(link.c_str(), "sub\\target.zv",
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = GetFileAttributesA(link.c_str());
    if (made == 0 || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "no symbolic link can be made here (Windows needs a privilege or "
                        "developer mode; Wine 8 makes none)";
    }
    const std::optional<std::uint64_t> earlier = FileIndexOf(dir / "sub" / "target.zv");

    const RunResult run = Tovrik2zv(dir, "270000 image.fls out.zv");

    EXPECT_EQ(run.Output, "Output written to \"out.zv\".\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_NE(GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(ReadBytes(dir / "sub" / "target.zv"), BlocksOf(image, 0x270000));
    EXPECT_NE(FileIndexOf(dir / "sub" / "target.zv"), earlier) << "written in place";
    EXPECT_EQ(Listing(dir / "sub"), std::vector<std::string>{"target.zv"});
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"image.fls", "out.zv", "sub"}));
}

// Runs a command of the Unix side in dir (Wine starts a Unix program as it
// starts a Windows one) and waits until done() holds, for up to patience
// milliseconds: Wine gives no handle to wait on for a Unix process, nor
// connects it to the handles it was given. False where it cannot be started
// (Windows) or done() does not come to hold.
bool RunUnix(const ScratchDir& dir, const std::string& program, const std::string& arguments,
             const std::function<bool()>& done, int patience = 2000) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string line = program + " " + arguments;
    const std::string folder = NameOf(fs::absolute(dir.Path()));
    if (CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       folder.c_str(), &startup, &process) == 0)
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int wait = 0; wait < patience / 10; ++wait) {
        if (done()) return true;
        Sleep(10);
    }
    return false;
}

// The name of a file or folder on the Unix side, as Wine maps it; empty
// where it maps none (not under Wine).
std::string UnixName(const fs::path& name) {
    using ToUnix = char*(CDECL*)(const WCHAR*);
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return "";
    char* const unix = toUnix(fs::absolute(name).wstring().c_str());
    if (unix == nullptr) return "";
    const std::string found = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return found;
}

// Makes link in dir a symbolic link of the Unix side to target, which Wine
// cannot make itself; it is removed again at the end of the scope, from the
// Unix side too, since Wine would remove its target instead.
class UnixLink {
public:
    UnixLink(const ScratchDir& dir, const std::string& target, const std::string& link)
        : dir_(dir), link_(link) {
        made_ = RunUnix(dir, "/bin/ln", "-s " + target + " " + link, [&] { return Listed(); });
    }
    ~UnixLink() {
        if (made_) RunUnix(dir_, "/bin/rm", "-f " + link_, [&] { return !Listed(); });
    }
    UnixLink(const UnixLink&) = delete;
    UnixLink& operator=(const UnixLink&) = delete;
    bool Made() const { return made_; }

private:
    bool Listed() const {
        const std::vector<std::string> names = Listing(dir_.Path());
        return std::find(names.begin(), names.end(), link_) != names.end();
    }
    const ScratchDir& dir_;
    std::string link_;
    bool made_ = false;
};

// The last part of the final name of the file name opens: the file a link
// leads to.
std::string FinalPartOf(const fs::path& name) {
    const HANDLE handle =
        CreateFileA(NameOf(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return "";
    char final[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleA(handle, final, sizeof final, 0);
    CloseHandle(handle);
    if (length == 0 || length >= sizeof final) return "";
    const std::string path(final, length);
    return path.substr(path.find_last_of('\\') + 1);
}

// Under Wine, a symbolic link of the Unix side shows as the file it leads
// to, with no reparse point; it is a link all the same. As the destination it
// stays, and the file it leads to is replaced. As tempdct3.tmp it is refused
// and left as it is: Wine would remove the file it leads to with its name.
TEST(WindowsTempImage, UnixSymbolicLinkIsRefusedAndLeftAlone) {
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", McuFile);
    const Bytes keep = Pattern(300, 9);
    WriteBytes(dir / "Keep.bin", keep);
    const UnixLink link(dir, "Keep.bin", "tempdct3.tmp");
    if (!link.Made()) GTEST_SKIP() << "no Unix ln to make a link of the Unix side (not under Wine)";
    ASSERT_EQ(FinalPartOf(dir / "tempdct3.tmp"), "Keep.bin");

    const RunResult run = Zv2tovrik(dir, "Phone.zv");

    EXPECT_EQ(run.Output, "Error: Cannot create file tempdct3.tmp.\n\n");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(ReadBytes(dir / "Keep.bin"), keep);
    EXPECT_EQ(FinalPartOf(dir / "tempdct3.tmp"), "Keep.bin") << "the link is gone";
    EXPECT_EQ(Listing(dir.Path()),
              (std::vector<std::string>{"Keep.bin", "Phone.zv", "tempdct3.tmp"}));
}

TEST(WindowsDestination, UnixSymbolicLinkStaysAndItsFileIsReplaced) {
    ScratchDir dir;
    fs::create_directory(dir / "sub");
    const Bytes image = Pattern(3 * 8192, 4);
    WriteBytes(dir / "image.fls", image);
    WriteBytes(dir / "sub" / "target.zv", {'o', 'l', 'd'});
    const UnixLink link(dir, "sub/target.zv", "out.zv");
    if (!link.Made()) GTEST_SKIP() << "no Unix ln to make a link of the Unix side (not under Wine)";
    ASSERT_EQ(FinalPartOf(dir / "out.zv"), "target.zv");

    const RunResult run = Tovrik2zv(dir, "270000 image.fls out.zv");

    EXPECT_EQ(run.Output, "Output written to \"out.zv\".\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(FinalPartOf(dir / "out.zv"), "target.zv") << "the link became a file";
    EXPECT_EQ(ReadBytes(dir / "sub" / "target.zv"), BlocksOf(image, 0x270000));
    EXPECT_EQ(Listing(dir / "sub"), std::vector<std::string>{"target.zv"});
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"image.fls", "out.zv", "sub"}));
}

// A symbolic link of the Unix side that leads nowhere: Wine shows no such
// name at all, to any call (it is neither listed nor opened, and its
// attributes are not found), so the programs take the name for a free one.
// The new file takes the link's place, as the README tells: as tovrik2zv's
// destination and as zv2tovrik's output name. The file the link would lead
// to is not made.
TEST(WindowsDestination, UnixSymbolicLinkThatLeadsNowhereIsReplacedUnderWine) {
    if (UnixName(".").empty()) GTEST_SKIP() << "no links of the Unix side (not under Wine)";
    const Bytes image = Pattern(3 * 8192, 4);
    const struct {
        const char* Name;
        const char* Program;
        std::string Tail;
        std::string Output;
        const char* Link;
        Bytes Expected;
    } cases[] = {
        {"tovrik2zv's destination", TOVRIK2ZV_PATH, "270000 image.fls out.zv",
         "Output written to \"out.zv\".\n\n", "out.zv", BlocksOf(image, 0x270000)},
        {"zv2tovrik's output name", ZV2TOVRIK_PATH, "Phone.zv",
         "Output written to: Phone_MCU_00010000.fls\n\n", "Phone_MCU_00010000.fls", McuImage()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        WriteBytes(dir / "image.fls", image);
        WriteBytes(dir / "Phone.zv", McuFile);
        const std::string link = c.Link;
        ASSERT_TRUE(RunUnix(dir, "/bin/sh", "-c \"ln -s nowhere.bin " + link + " && : >made\"",
                            [&] { return fs::exists(dir / "made"); }))
            << "no Unix sh to make the link";
        fs::remove(dir / "made");
        ASSERT_EQ(GetFileAttributesA(NameOf(dir / link).c_str()), INVALID_FILE_ATTRIBUTES)
            << "Wine shows a link that leads nowhere";

        const RunResult run =
            RunCommandLine(c.Program, QuotedProgramName(c.Program) + " " + c.Tail, dir.Path());

        EXPECT_EQ(run.Output, c.Output);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(ReadBytes(dir / link), c.Expected);
        EXPECT_EQ(FinalPartOf(dir / link), link) << "a link still";
        EXPECT_FALSE(fs::exists(dir / "nowhere.bin"));
    }
}

// ---------------------------------------------------------------------------
// Durability, call by call: Wine's relay trace (WINEDEBUG=+relay) of a run
// tells each call the program makes to KERNEL32, with its arguments and what
// it returned.

// One call to KERNEL32 as the trace tells it: the function, each argument
// (a string argument as the string itself, any other as its hexadecimal
// digits), and the value it returned.
struct TracedCall {
    std::string Function;
    std::vector<std::string> Arguments;
    std::uint32_t Result = 0;
};

// The arguments of a traced call as written between its parentheses:
// `00ba5c38 "img.fls",80000000,...`, the strings with C escapes.
std::vector<std::string> TracedArguments(const std::string& text) {
    std::vector<std::string> arguments(1);
    bool quoted = false;
    bool isString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 1 < text.size()) {
            const char escaped = text[++i];
            if (escaped == 'x' && i + 2 < text.size()) {
                arguments.back() +=
                    static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                arguments.back() += escaped == 'n'   ? '\n'
                                    : escaped == 'r' ? '\r'
                                    : escaped == 't' ? '\t'
                                                     : escaped;
            }
        } else if (c == '"') {
            // The pointer before a string gives way to the string.
            if (!quoted && !isString) arguments.back().clear();
            quoted = !quoted;
            isString = true;
        } else if (quoted) {
            arguments.back() += c;
        } else if (c == ',') {
            arguments.emplace_back();
            isString = false;
        } else if (c != ' ' && !isString) {
            arguments.back() += c;
        }
    }
    return arguments;
}

// The calls to KERNEL32 in a relay trace, in the order they were made, each
// with the value its return line gives (calls on other threads may come in
// between).
std::vector<TracedCall> KernelCalls(const std::string& trace) {
    std::vector<TracedCall> calls;
    // Per thread, the calls made and not yet returned, innermost last.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> unreturned;
    const auto unreturnedOn = [&](const std::string& thread) -> std::vector<std::size_t>& {
        for (auto& [id, calls] : unreturned)
            if (id == thread) return calls;
        return unreturned.emplace_back(thread, std::vector<std::size_t>{}).second;
    };
    const std::string call = ":Call KERNEL32.";
    const std::string ret = ":Ret  KERNEL32.";
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string thread = line.substr(0, colon);
        if (line.compare(colon, call.size(), call) == 0) {
            const std::size_t from = line.find('(', colon);
            const std::size_t to = line.rfind(") ret=");
            if (from == std::string::npos || to == std::string::npos || to < from) continue;
            unreturnedOn(thread).push_back(calls.size());
            calls.push_back({line.substr(colon + call.size(), from - colon - call.size()),
                             TracedArguments(line.substr(from + 1, to - from - 1))});
        } else if (line.compare(colon, ret.size(), ret) == 0) {
            const std::string function =
                line.substr(colon + ret.size(), line.find('(', colon) - colon - ret.size());
            const std::size_t value = line.find("retval=");
            std::vector<std::size_t>& pending = unreturnedOn(thread);
            while (!pending.empty() && calls[pending.back()].Function != function)
                pending.pop_back();
            if (pending.empty() || value == std::string::npos) continue;
            calls[pending.back()].Result =
                static_cast<std::uint32_t>(std::stoul(line.substr(value + 7, 8), nullptr, 16));
            pending.pop_back();
        }
    }
    return calls;
}

// What a run's calls show of its durability: every move (MoveFileExA) is
// made with MOVEFILE_WRITE_THROUGH, and the file it names was flushed
// (FlushFileBuffers) after its last write; every file the run wrote through
// a handle of its name was flushed after its last write; and the message
// comes after every flush and move. Problems lists what does not hold;
// Moves the moves made, "from > to".
struct Durability {
    std::vector<std::string> Problems;
    std::vector<std::string> Moves;
};

Durability CheckDurability(const std::vector<TracedCall>& calls) {
    Durability found;
    // The name of each handle the run opened by name, and whether the file
    // of a name holds writes that no flush followed.
    std::vector<std::pair<std::string, std::string>> handles;  // handle, name
    std::vector<std::pair<std::string, bool>> files;           // name, flushed
    const auto nameOf = [&](const std::string& handle) -> std::string {
        for (auto it = handles.rbegin(); it != handles.rend(); ++it)
            if (it->first == handle) return it->second;
        return "";
    };
    const auto same = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(),
                                                      static_cast<int>(a.size()), b.data(),
                                                      static_cast<int>(b.size())) == CSTR_EQUAL;
    };
    const auto fileOf = [&](const std::string& name) -> std::pair<std::string, bool>* {
        for (auto& file : files)
            if (same(file.first, name)) return &file;
        return nullptr;
    };
    std::string standardOutput;
    std::size_t lastDurable = 0;  // one past the last flush or move
    std::size_t message = 0;      // one past the last write to standard output
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const TracedCall& c = calls[i];
        const auto argument = [&](std::size_t n) {
            return n < c.Arguments.size() ? c.Arguments[n] : std::string();
        };
        if (c.Function == "GetStdHandle" && argument(0) == "fffffff5") {
            char handle[16];
            std::snprintf(handle, sizeof handle, "%08lx", static_cast<unsigned long>(c.Result));
            standardOutput = handle;
        } else if (c.Function == "CreateFileA" && c.Result != 0xFFFFFFFF) {
            char handle[16];
            std::snprintf(handle, sizeof handle, "%08lx", static_cast<unsigned long>(c.Result));
            handles.emplace_back(handle, argument(0));
        } else if ((c.Function == "WriteFile" || c.Function == "SetEndOfFile") &&
                   !nameOf(argument(0)).empty()) {
            const std::string name = nameOf(argument(0));
            if (auto* file = fileOf(name))
                file->second = false;
            else
                files.emplace_back(name, false);
        } else if (c.Function == "WriteFile" && argument(0) == standardOutput) {
            message = i + 1;
        } else if (c.Function == "FlushFileBuffers" && c.Result != 0) {
            if (auto* file = fileOf(nameOf(argument(0)))) file->second = true;
            lastDurable = i + 1;
        } else if (c.Function == "MoveFileExA") {
            found.Moves.push_back(argument(0) + " > " + argument(1));
            const auto flags = std::stoul(argument(2), nullptr, 16);
            if ((flags & MOVEFILE_WRITE_THROUGH) == 0)
                found.Problems.push_back("moved without MOVEFILE_WRITE_THROUGH: " +
                                         found.Moves.back());
            const auto* file = fileOf(argument(0));
            if (file == nullptr || !file->second)
                found.Problems.push_back("moved before its data were flushed: " +
                                         found.Moves.back());
            lastDurable = i + 1;
        }
    }
    for (const auto& [name, flushed] : files)
        if (!flushed) found.Problems.push_back("written, never flushed after: " + name);
    if (message == 0)
        found.Problems.push_back("no message on standard output");
    else if (message < lastDurable)
        found.Problems.push_back("the message comes before a flush or a move");
    return found;
}

// A run of a program with its calls traced, and what they show.
struct TracedRun {
    RunResult Run;
    std::size_t Calls = 0;
    Durability Found;
};

// Runs program (a name of the Unix side, as the build gives it) with the
// command line tail in dir, by Wine started from a Unix shell with its
// standard error, which takes the trace, in a file.
TracedRun RunTraced(const std::string& program, const ScratchDir& dir, const std::string& tail) {
    const ScratchDir logs;
    const std::string folder = UnixName(dir.Path());
    const std::string log = UnixName(logs.Path());
    const std::string script = "cd '" + folder + "' && WINEDEBUG=-all,+relay wine '" + program +
                               "' " + tail + " >'" + log + "/out' 2>'" + log +
                               "/trace'; echo $? >'" + log + "/status.tmp' && mv '" + log +
                               "/status.tmp' '" + log + "/status'";
    TracedRun traced;
    if (!RunUnix(
            dir, "/bin/sh", "-c \"" + script + "\"", [&] { return fs::exists(logs / "status"); },
            60000)) {
        ADD_FAILURE() << "the traced run did not end: " << script;
        return traced;
    }
    // Line ends as "\n", as RunCommandLine gives them.
    for (const char c : Text(ReadBytes(logs / "out")))
        if (c != '\r') traced.Run.Output += c;
    traced.Run.ExitCode = std::stoi(Text(ReadBytes(logs / "status")));
    const std::vector<TracedCall> calls = KernelCalls(Text(ReadBytes(logs / "trace")));
    traced.Calls = calls.size();
    traced.Found = CheckDurability(calls);
    return traced;
}

// Both programs flush the finished file before the move that names it, and
// move with MOVEFILE_WRITE_THROUGH, which returns once the move is on disk:
// "Output written" comes after both.
TEST(WindowsDurability, FlushBeforeTheMoveAndMoveWrittenThrough) {
    if (UnixName(".").empty()) GTEST_SKIP() << "the calls are traced by Wine's relay alone";
    const Bytes image = Pattern(3 * 8192, 5);
    const struct {
        const char* Name;
        const char* Program;
        std::string Tail;
        std::string Output;
        const char* Made;
        Bytes Expected;
        // The move that publishes, its source's name cut after its prefix.
        std::string Move;
    } cases[] = {
        {"tovrik2zv to a new name", TOVRIK2ZV_PATH, "270000 image.fls new.zv",
         "Output written to \"new.zv\".\n\n", "new.zv", BlocksOf(image, 0x270000),
         ".tovrik2zv- > new.zv"},
        {"tovrik2zv over an earlier file", TOVRIK2ZV_PATH, "270000 image.fls old.zv",
         "Output written to \"old.zv\".\n\n", "old.zv", BlocksOf(image, 0x270000),
         ".tovrik2zv- > old.zv"},
        {"zv2tovrik beside its input", ZV2TOVRIK_PATH, "Phone.zv",
         "Output written to: Phone_MCU_00010000.fls\n\n", "Phone_MCU_00010000.fls", McuImage(),
         "tempdct3.tmp > Phone_MCU_00010000.fls"},
        {"zv2tovrik with an alignator", ZV2TOVRIK_PATH, "Phone.zv Lang.zv",
         "Output written to: Phone_MCU_00010000.fls\n\n", "Phone_MCU_00010000.fls",
         [] {
             Bytes aligned = McuImage();
             aligned.resize(0x20000, 0xFF);
             return aligned;
         }(),
         "tempdct3.tmp > Phone_MCU_00010000.fls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        WriteBytes(dir / "image.fls", image);
        WriteBytes(dir / "old.zv", {'o', 'l', 'd'});
        WriteBytes(dir / "Phone.zv", McuFile);
        WriteBytes(dir / "Lang.zv", LangFile);

        const TracedRun traced = RunTraced(c.Program, dir, c.Tail);

        EXPECT_EQ(traced.Run.Output, c.Output);
        EXPECT_EQ(traced.Run.ExitCode, 0);
        EXPECT_EQ(ReadBytes(dir / c.Made), c.Expected);
        ASSERT_GT(traced.Calls, 0u) << "Wine traced no call";
        EXPECT_EQ(traced.Found.Problems, std::vector<std::string>{});
        ASSERT_FALSE(traced.Found.Moves.empty());
        std::string move = traced.Found.Moves.back();
        if (move.starts_with(".tovrik2zv-")) move.erase(11, move.find(' ') - 11);
        EXPECT_EQ(move, c.Move);
    }
}

// Onto another volume the image is copied: the copy is flushed after its
// last write, before anything names it, and before the message.
TEST(WindowsDurability, CopyOntoAnotherVolumeIsFlushedBeforeTheMessage) {
    if (UnixName(".").empty()) GTEST_SKIP() << "the calls are traced by Wine's relay alone";
    const char* other = std::getenv("ZOLVANE_OTHER_VOLUME");
    if (other == nullptr || *other == '\0')
        GTEST_SKIP() << "ZOLVANE_OTHER_VOLUME names no folder on a second volume";
    ScratchDir work;
    ScratchDir inputs{fs::path(other)};
    const std::optional<DWORD> workVolume = VolumeOf(work.Path());
    const std::optional<DWORD> inputVolume = VolumeOf(inputs.Path());
    if (!workVolume || !inputVolume || *workVolume == *inputVolume)
        GTEST_SKIP() << other << " is not on another volume than " << work.Path();
    WriteBytes(inputs / "Phone.zv", McuFile);
    const std::string output = NameOf(inputs / "Phone_MCU_00010000.fls");

    const TracedRun traced =
        RunTraced(ZV2TOVRIK_PATH, work, "'" + NameOf(inputs / "Phone.zv") + "'");

    EXPECT_EQ(traced.Run.Output, "Output written to: " + output + "\n\n");
    EXPECT_EQ(traced.Run.ExitCode, 0);
    EXPECT_EQ(ReadBytes(inputs / "Phone_MCU_00010000.fls"), McuImage());
    EXPECT_EQ(Listing(work.Path()), std::vector<std::string>{});
    ASSERT_GT(traced.Calls, 0u) << "Wine traced no call";
    EXPECT_EQ(traced.Found.Problems, std::vector<std::string>{});
    ASSERT_FALSE(traced.Found.Moves.empty());
    EXPECT_EQ(traced.Found.Moves.front(), "tempdct3.tmp > " + output)
        << "the move onto the other volume is tried first";
}

// A named pipe (\\.\pipe\name) as tovrik2zv's destination is written
// directly, in order, as a device is: the server reads the blocks, and
// nothing is made beside it. Nobody serving the name, it is refused.
class PipeServer {
public:
    explicit PipeServer(const std::string& name)
        : name_(name),
          pipe_(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 0, 1 << 16, 0, nullptr)) {
        if (pipe_ != INVALID_HANDLE_VALUE)
            thread_ = CreateThread(nullptr, 0, &PipeServer::Serve, this, 0, nullptr);
    }
    ~PipeServer() {
        Received();
        if (thread_ != nullptr) CloseHandle(thread_);
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    bool Serving() const { return thread_ != nullptr; }
    // What the client wrote until it closed its end, once the client is
    // gone; a server still waiting for one gets one that writes nothing.
    const Bytes& Received() {
        if (thread_ == nullptr) return received_;
        if (WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT) {
            const HANDLE client =
                CreateFileA(name_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
        }
        WaitForSingleObject(thread_, INFINITE);
        return received_;
    }

private:
    static DWORD WINAPI Serve(void* self) {
        auto* server = static_cast<PipeServer*>(self);
        if (ConnectNamedPipe(server->pipe_, nullptr) == 0 && GetLastError() != ERROR_PIPE_CONNECTED)
            return 1;
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(server->pipe_, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0)
            server->received_.insert(server->received_.end(), chunk, chunk + got);
        return 0;
    }
    std::string name_;
    HANDLE pipe_;
    HANDLE thread_ = nullptr;
    Bytes received_;
};

TEST(WindowsDestination, NamedPipeIsWrittenDirectly) {
    ScratchDir dir;
    const Bytes image = Pattern(5 * 8192, 6);
    WriteBytes(dir / "image.fls", image);
    const std::vector<std::string> before = Listing(dir.Path());
    const std::string name = "\\\\.\\pipe\\zolvane-test-" + std::to_string(GetCurrentProcessId());
    {
        SCOPED_TRACE("served");
        PipeServer server(name);
        ASSERT_TRUE(server.Serving());

        const RunResult run = Tovrik2zv(dir, "270000 image.fls " + name);

        EXPECT_EQ(run.Output, "Output written to \"" + name + "\".\n\n") << run.Errors;
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(SameBytes(server.Received(), BlocksOf(image, 0x270000)));
        EXPECT_EQ(Listing(dir.Path()), before);
    }
    {
        SCOPED_TRACE("nobody serving it");
        const RunResult run = Tovrik2zv(dir, "270000 image.fls " + name);

        EXPECT_EQ(run.Output, "Cannot create destination file \"" + name + "\".\n\n");
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(Listing(dir.Path()), before);
    }
}

// A file whose name is given in UTF-16, whatever the code page.
void WriteBytesW(const fs::path& file, const Bytes& bytes) {
    const HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE)
        << "Wine keeps non-ASCII names only with the locale installed: "
           "localedef -i ja_JP -f UTF-8 ja_JP.UTF-8";
    DWORD written = 0;
    const BOOL stored =
        WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(handle);
    ASSERT_TRUE(stored != 0 && written == bytes.size());
}

// Run by CTest a second time under a Japanese locale, where Wine gives every
// process code page 932 (Shift JIS): double-byte characters start with
// 0x81-0x9F or 0xE0-0xFC, and their second byte may be the code of '\\'.
TEST(WindowsDoubleByteCodePage, SecondBytesAreNeitherDelimitersNorEscapes) {
    if (GetACP() != 932) GTEST_SKIP() << "runs in code page 932 only";
    ScratchDir dir;
    // U+8868 is 0x95 0x5C in code page 932.
    WriteBytesW(dir.Path() / L"Phone.\u8868", McuFile);
    const Bytes image = Pattern(8192);
    WriteBytesW(dir.Path() / L"image\u8868", image);

    // The 0x5C ends no folder part: the extension after the dot goes.
    RunResult run = Zv2tovrik(dir, "Phone.\x95\x5C");
    EXPECT_EQ(run.Output, "Output written to: Phone_MCU_00010000.fls\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "Phone_MCU_00010000.fls"), McuImage());
    // zvinfo names that image too.
    run = Zvinfo(dir, "Phone.\x95\x5C");
    EXPECT_TRUE(Contains(run.Output, ImageLine("Phone_MCU_00010000.fls")));
    EXPECT_EQ(run.ExitCode, 0);

    // Nor does it make a literal double quote of the double quote after it.
    run = Tovrik2zv(dir, "270000 \"image\x95\x5C\" out.zv");
    EXPECT_EQ(run.Output, "Output written to \"out.zv\".\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "out.zv"), BlockFile({{0x270000, image}}));
}

// A name with a character the ANSI code page cannot hold reaches a program
// of that code page with '?' in its place, or a look-alike that names
// another file: each program refuses it before it touches a file, says so
// on standard error and what to do. The file is there under its UTF-16 name.
TEST(WindowsCodePage, ANameTheCodePageCannotHoldIsRefusedAtOnce) {
    ScratchDir dir;
    WriteBytesW(dir.Path() / L"snow\u2603.zv", McuFile);
    WriteBytes(dir / "Phone.zv", McuFile);
    WriteBytes(dir / "image.fls", Pattern(8192));
    const std::wstring tovrik2zv = L"\"" + fs::absolute(TOVRIK2ZV_PATH).wstring() + L"\" ";
    const std::wstring zv2tovrik = L"\"" + fs::absolute(ZV2TOVRIK_PATH).wstring() + L"\" ";
    const std::wstring zvinfo = L"\"" + fs::absolute(ZVINFO_PATH).wstring() + L"\" ";
    const std::string why = ": the name holds a character that the ANSI code page (" +
                            std::to_string(GetACP()) +
                            ") cannot hold, shown here as ?: use a name, folders included, of "
                            "characters that code page holds (rename the file, or copy it to "
                            "such a name)\n";
    const struct {
        const char* Name;
        fs::path Program;
        std::wstring Line;
        std::string Output;
        int Exit;
        std::string Errors;
    } cases[] = {
        {"zvinfo's file", ZVINFO_PATH, zvinfo + L"snow\u2603.zv",
         "Error: Cannot open file snow?.zv.\n\n", 2, "zvinfo: snow?.zv" + why},
        {"zvinfo's second file", ZVINFO_PATH, zvinfo + L"Phone.zv snow\u2603.zv",
         "Error: Cannot open file snow?.zv.\n\n", 2, "zvinfo: snow?.zv" + why},
        {"zv2tovrik's input", ZV2TOVRIK_PATH, zv2tovrik + L"\"snow\u2603.zv\"",
         "Error: Cannot open file snow?.zv.\n\n", 1, "zv2tovrik: snow?.zv" + why},
        {"zv2tovrik's alignator", ZV2TOVRIK_PATH, zv2tovrik + L"Phone.zv snow\u2603.zv",
         "Error: Cannot open file snow?.zv.\n\n", 1, "zv2tovrik: snow?.zv" + why},
        {"tovrik2zv's source", TOVRIK2ZV_PATH, tovrik2zv + L"270000 snow\u2603.zv out.zv",
         "Cannot open source file \"snow?.zv\".\n\n", 1, "tovrik2zv: snow?.zv" + why},
        {"tovrik2zv's destination", TOVRIK2ZV_PATH, tovrik2zv + L"270000 image.fls out\u2603.zv",
         "Cannot create destination file \"out?.zv\".\n\n", 1, "tovrik2zv: out?.zv" + why},
        // Too many arguments are told as before: the count comes first.
        {"zv2tovrik, three files", ZV2TOVRIK_PATH, zv2tovrik + L"a b snow\u2603.zv",
         "Usage: zv2tovrik <zv_mcu_file> [<zv_ppm_file>]\n       zv2tovrik <zv_ppm_file>\n\n", 2,
         "Try 'zv2tovrik --help' for more information.\n"},
    };
    // The names in the folder, in UTF-16: one of them the code page lacks.
    auto listing = [&] {
        std::vector<std::wstring> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().wstring());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::wstring> before = listing();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const RunResult run = RunWideCommandLine(c.Program, c.Line, dir.Path());
        EXPECT_EQ(run.Output, c.Output);
        EXPECT_EQ(run.ExitCode, c.Exit);
        EXPECT_EQ(run.Errors, c.Errors);
        EXPECT_TRUE(listing() == before);  // no tempdct3.tmp, no destination
    }
    // A name the code page holds is taken as it is.
    const RunResult held = RunWideCommandLine(ZVINFO_PATH, zvinfo + L"Phone.zv", dir.Path());
    EXPECT_EQ(held.ExitCode, 0) << held.Output;
    EXPECT_EQ(held.Errors, "");
}

// Code page 1252 holds no U+0170, but its best fit is 'U': a program given
// "\u0170.zv" would read U.zv, another file. It is refused instead.
TEST(WindowsCodePage, ALookAlikeNeverNamesAnotherFile) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs in code page 1252 only";
    ScratchDir dir;
    WriteBytes(dir / "U.zv", McuFile);
    const std::wstring zvinfo = L"\"" + fs::absolute(ZVINFO_PATH).wstring() + L"\" ";
    const RunResult run = RunWideCommandLine(ZVINFO_PATH, zvinfo + L"\u0170.zv", dir.Path());
    EXPECT_EQ(run.Output, "Error: Cannot open file ?.zv.\n\n");
    EXPECT_EQ(run.ExitCode, 2);
}

// Two console events in a row while tovrik2zv writes its temporary file (a
// Ctrl-Break each: Ctrl-C cannot be sent to one process group alone): the
// second never ends the run before the first has removed the file. The test
// makes a console of its own where it runs without one.
TEST(WindowsInterrupt, TwoConsoleEventsInARowLeaveNoTemporaryFile) {
    AllocConsole();
    ScratchDir dir;
    WriteBytes(dir / "image.fls", Pattern(2048 * 8192, 5));
    WriteBytes(dir / "out.zv", {'o', 'l', 'd'});
    const std::vector<std::string> before = Listing(dir.Path());
    const std::string folder = NameOf(fs::absolute(dir.Path()));
    int interrupted = 0;
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::string line = QuotedProgramName(TOVRIK2ZV_PATH) + " 0 image.fls out.zv";
        ASSERT_NE(
            CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                           nullptr, folder.c_str(), &startup, &process),
            0);
        CloseHandle(process.hThread);
        bool writing = false;
        for (int wait = 0; wait < 5000 && !writing; ++wait) {
            writing = Listing(dir.Path()).size() > before.size();
            if (!writing) Sleep(1);
        }
        if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId) == 0) {
            const DWORD error = GetLastError();
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, 20000);
            CloseHandle(process.hProcess);
            GTEST_SKIP() << "no console event can be sent here (Wine without a console?), error "
                         << error;
        }
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId);
        WaitForSingleObject(process.hProcess, 20000);
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hProcess);
        if (status != 0) ++interrupted;
        EXPECT_EQ(Listing(dir.Path()), before) << "exit status " << status;
        EXPECT_EQ(Text(ReadBytes(dir / "out.zv")), "old");
    }
    EXPECT_GT(interrupted, 0) << "no run was interrupted: the runs ended first";
}

}  // namespace
