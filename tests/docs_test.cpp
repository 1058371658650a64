// The README and the manual pages against the programs: every message a
// program gives, with its exit status, stands in the README's message table
// and in the page's DIAGNOSTICS, and both document no message the programs
// do not give. zvinfo's report is checked through its example and its labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/run_limited.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Throws when the file cannot be opened, so a missing README or page fails the test with its path
// instead of comparing as empty text. An empty file gives an empty string.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Blank lines are kept and a final newline adds no extra line: "a\n\nb\n" gives "a", "" and "b".
// The parsers below rely on this, since a blank line ends a README table.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Trimmed, with every run of blanks as one space: how text is laid out in a
// table cell or a rendered page is no drift.
std::string Squeezed(const std::string& text) {
    // A blank is written only after a non-blank, so leading blanks vanish and a run shrinks to one
    // space; the loop at the end drops the single space that may be left. "  a \t b " becomes "a
    // b".
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would be found at every position and
// the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// A roff source line as text: the macro name and argument quotes dropped,
// the escapes the pages use resolved.
std::string RoffText(std::string line) {
    // A macro without an argument, such as ".TP", becomes an empty line. Quotes go before the
    // escapes are resolved, so the quotes that "\(dq" yields below survive. A plain text line
    // keeps its quotes.
    if (!line.empty() && line[0] == '.') {
        const std::size_t space = line.find(' ');
        line = space == std::string::npos ? "" : line.substr(space + 1);
        line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
    }
    // "\e" has to be resolved last. Were it first, the backslash it yields could join the next
    // character into a new escape: "\e-" would turn into "\-" and then into "-".
    for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) ReplaceAll(line, font, "");
    ReplaceAll(line, "\\-", "-");
    ReplaceAll(line, "\\&", "");
    ReplaceAll(line, "\\(dq", "\"");
    ReplaceAll(line, "\\(aq", "'");
    ReplaceAll(line, "\\(ha", "^");
    ReplaceAll(line, "\\e", "\\");
    return line;
}

// One documented or observed outcome: its message lines and exit status.
struct Message {
    std::vector<std::string> Lines;
    // Stays -1 when a page entry names no exit status, which then shows up in the failure text.
    int Exit = -1;
    // An order by lines and then status, needed only so that two lists can be sorted before they
    // are compared.
    bool operator<(const Message& other) const {
        return std::tie(Lines, Exit) < std::tie(other.Lines, other.Exit);
    }
    bool operator==(const Message&) const = default;
};

// Joins the lines with " / " for failure texts, so a two-line message reads "first / second", exit
// 1.
std::string Show(const Message& message) {
    std::string text;
    for (const std::string& line : message.Lines) text += (text.empty() ? "" : " / ") + line;
    return "\"" + text + "\", exit " + std::to_string(message.Exit);
}

// GoogleTest finds this overload by argument type and uses it to print messages when an EXPECT_EQ
// on them fails; otherwise it would have no readable form for the struct.
void PrintTo(const Message& message, std::ostream* out) {
    *out << Show(message);
}

// The rows of the "| Outcome | Message | Exit |" tables, by the program whose
// "## `name`" section holds them. The message is the cell's code spans.
std::map<std::string, std::vector<Message>> ReadmeMessages(const std::string& readme) {
    std::map<std::string, std::vector<Message>> found;
    std::string program;
    bool inTable = false;
    // Only headings with the name in backquotes match, so a section such as "## Recipes" leaves
    // the current program as it was.
    const std::regex heading("^## `([a-z0-9]+)`");
    const std::regex span("`([^`]*)`");
    for (const std::string& line : Lines(readme)) {
        std::smatch match;
        if (std::regex_search(line, match, heading)) program = match[1];
        // The header row opens a table and is itself no message. The rule row below it, "|---", is
        // skipped without closing the table; the first line that does not begin with "|" closes
        // it.
        if (line.rfind("| Outcome | Message | Exit |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("|---", 0) == 0) continue;
        if (line.empty() || line[0] != '|') {
            inTable = false;
            continue;
        }
        std::vector<std::string> cells;
        // Without the leading bar, "| Done | `x` | 0 |" splits into " Done ", " `x` " and " 0 ";
        // nothing follows the last bar, so no fourth cell arises.
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
        // A bar inside a message would split its cell and shift the status, so a row with another
        // number of cells stops the test rather than being read wrongly.
        if (cells.size() != 3) throw std::runtime_error("README row of " + program + ": " + line);
        Message message;
        // One code span is one message line, so a cell with two spans gives a message of two
        // lines. Text outside the backquotes is ignored.
        for (auto it = std::sregex_iterator(cells[1].begin(), cells[1].end(), span);
             it != std::sregex_iterator(); ++it)
            message.Lines.push_back(Squeezed((*it)[1]));
        // stoi skips the blank in front of the number and throws on a cell that holds none.
        message.Exit = std::stoi(cells[2]);
        found[program].push_back(message);
    }
    return found;
}

// The entries of a page's DIAGNOSTICS: the .B lines right after each .TP
// (those after the first between .nf and .fi) are the message, "Exit status
// N" in the text after them its status.
std::vector<Message> ManMessages(const std::string& page) {
    std::vector<Message> found;
    bool inSection = false;
    bool inMessage = false;
    const std::regex status("Exit status ([0-9]+)");
    for (const std::string& line : Lines(page)) {
        if (line.rfind(".SH", 0) == 0) {
            inSection = line == ".SH DIAGNOSTICS";
            inMessage = false;
            continue;
        }
        if (!inSection) continue;
        if (line == ".TP") {
            found.push_back({});
            inMessage = true;
            continue;
        }
        if (found.empty()) continue;
        if (inMessage && line.rfind(".B ", 0) == 0) {
            found.back().Lines.push_back(Squeezed(RoffText(line)));
            continue;
        }
        if (inMessage && line == ".nf") continue;
        inMessage = false;
        std::smatch match;
        const std::string text = RoffText(line);
        if (std::regex_search(text, match, status)) found.back().Exit = std::stoi(match[1]);
    }
    return found;
}

// One section of a page as text lines, each squeezed, for finding lines in it.
std::string ManText(const std::string& page, const std::string& section) {
    // The leading newline lets WholeLine find the first line as well. The section's own heading is
    // part of the result, and a section the page does not have gives just "\n".
    std::string text = "\n";
    bool inSection = false;
    for (const std::string& line : Lines(page)) {
        if (line.rfind(".SH", 0) == 0) inSection = line == ".SH " + section;
        if (inSection) text += Squeezed(RoffText(line)) + "\n";
    }
    return text;
}

// text as a line of its own inside a larger text.
std::string WholeLine(const std::string& text) {
    // With a newline on both sides, a search for "marker <xx>" does not succeed on a longer line
    // that merely contains it. The searched text must therefore have newlines around its lines
    // too, as ManText provides.
    std::string line(1, '\n');
    line.append(text).append(1, '\n');
    return line;
}

// One run to observe: the arguments, the files to lay out first, and how its output is turned into
// the documents' wording. An empty Setup leaves the folder empty. Placeholders are applied in
// their order, so a longer text must come before a shorter one it contains.
struct Outcome {
    const char* Name;
    const char* Program;
    std::vector<std::string> Args;
    std::function<void(const ScratchDir&)> Setup;
    // Concrete texts of this run and the placeholders the documents use.
    std::vector<std::pair<std::string, std::string>> Placeholders;
    // For zvinfo's report: the message is its last line, the result.
    bool Report = false;
};

// The paths are macros set by the build. Any name other than the two converters gives zvinfo.
std::string ProgramPath(const std::string& program) {
    if (program == "tovrik2zv") return TOVRIK2ZV_PATH;
    if (program == "zv2tovrik") return ZV2TOVRIK_PATH;
    return ZVINFO_PATH;
}

Message Observe(const Outcome& outcome) {
    // A fresh folder for each run, which is also the program's working folder, so files left by
    // one outcome cannot change the next and the relative names in Args resolve there.
    ScratchDir dir;
    if (outcome.Setup) outcome.Setup(dir);
    const RunResult run = RunProgram(ProgramPath(outcome.Program), outcome.Args, dir.Path());
    Message message;
    message.Exit = run.ExitCode;
    // Blank lines are left out and the rest is squeezed, as the parsers do with the documents;
    // without that, equal messages would differ by layout. The exact layout of help and version
    // has a test of its own, and so has run.Errors.
    for (std::string line : Lines(run.Output)) {
        if (line.empty()) continue;
        for (const auto& [concrete, placeholder] : outcome.Placeholders)
            ReplaceAll(line, concrete, placeholder);
        message.Lines.push_back(Squeezed(line));
    }
    // The report's other lines are data about the file, not a message, so just the closing result
    // line is compared.
    if (outcome.Report && !message.Lines.empty()) message.Lines = {message.Lines.back()};
    return message;
}

void Write(const ScratchDir& dir, const std::string& name, const Bytes& bytes) {
    WriteBytes(dir / name, bytes);
}

// Each block is 9 header bytes and 32 data bytes, so the file has 82 bytes and the second block
// starts at offset 41. The offsets in the cases below count on this layout. The addresses join:
// 0x10000 + 32 is 0x10020.
Bytes TwoBlocks() {
    return BlockFile({{0x10000, Pattern(32)}, {0x10020, Pattern(32, 1)}});
}

// Works on its own copy, so calls can be nested to change several bytes. The offset must lie
// inside the file.
Bytes WithByte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// Keeps the first size bytes; size must not exceed the length of the file.
Bytes Cut(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// Long enough that the input name fits and the output name does not: 240 + 3 for ".zv" is 243, but
// 240 + 17 for "_MCU_00010000.fls" is 257, over the 255 bytes that common Linux file systems allow
// for a name.
const std::string LongStem(240, 'a');

std::vector<Outcome> Outcomes() {
    auto image = [](std::size_t size) {
        return [size](const ScratchDir& dir) { Write(dir, "SRC.fls", Pattern(size)); };
    };
    auto blocks = [](const std::string& name, const Bytes& bytes) {
        return [name, bytes](const ScratchDir& dir) { Write(dir, name, bytes); };
    };
    const std::vector<std::pair<std::string, std::string>> files = {
        {"./SRC.fls", "<dst_file>"},
        {"NOFOLDER/DST.zv", "<dst_file>"},
        {"DST.zv", "<dst_file>"},
        {"MISSING.fls", "<src_file>"},
        {"SRC.fls", "<src_file>"}};
    const std::vector<std::pair<std::string, std::string>> version = {
        {PROJECT_VERSION, "<version>"}};
    const std::vector<std::pair<std::string, std::string>> image_name = {
        {LongStem + "_MCU_00010000.fls", "<output name>"},
        {"Phone_MCU_00010000.fls", "<output name>"}};
    return {
        {"tovrik2zv success", "tovrik2zv", {"270000", "SRC.fls", "DST.zv"}, image(8192), files},
        {"tovrik2zv usage", "tovrik2zv", {"270000"}, nullptr, files},
        {"tovrik2zv bad address", "tovrik2zv", {"27G000", "SRC.fls", "DST.zv"}, image(8192), files},
        {"tovrik2zv no source", "tovrik2zv", {"270000", "MISSING.fls", "DST.zv"}, nullptr, files},
        {"tovrik2zv size", "tovrik2zv", {"270000", "SRC.fls", "DST.zv"}, image(100), files},
        {"tovrik2zv range", "tovrik2zv", {"FFF000", "SRC.fls", "DST.zv"}, image(16384), files},
        {"tovrik2zv same file",
         "tovrik2zv",
         {"270000", "SRC.fls", "./SRC.fls"},
         image(8192),
         files},
        {"tovrik2zv no destination",
         "tovrik2zv",
         {"270000", "SRC.fls", "NOFOLDER/DST.zv"},
         image(8192),
         files},

        {"zv2tovrik success",
         "zv2tovrik",
         {"Phone.zv"},
         blocks("Phone.zv", TwoBlocks()),
         image_name},
        {"zv2tovrik usage", "zv2tovrik", {}, nullptr, {}},
        {"zv2tovrik no input", "zv2tovrik", {"Phone.zv"}, nullptr, {}},
        {"zv2tovrik no alignator",
         "zv2tovrik",
         {"Phone.zv", "Lang.zv"},
         blocks("Phone.zv", TwoBlocks()),
         {}},
        {"zv2tovrik block error",
         "zv2tovrik",
         {"Phone.zv"},
         blocks("Phone.zv", WithByte(TwoBlocks(), 41, 0x0A)),
         {}},
        {"zv2tovrik below base",
         "zv2tovrik",
         {"Phone.zv"},
         blocks("Phone.zv", BlockFile({{0x10000, Pattern(16)}, {0xFFF0, Pattern(16)}})),
         {{"00FFF0", "<hex>"}, {"010000", "<hex>"}}},
        {"zv2tovrik temporary image is the input",
         "zv2tovrik",
         {"tempdct3.tmp"},
         blocks("tempdct3.tmp", TwoBlocks()),
         {}},
        {"zv2tovrik cut", "zv2tovrik", {"Phone.zv"}, blocks("Phone.zv", Cut(TwoBlocks(), 60)), {}},
        {"zv2tovrik exists",
         "zv2tovrik",
         {"Phone.zv"},
         [](const ScratchDir& dir) {
             Write(dir, "Phone.zv", TwoBlocks());
             Write(dir, "Phone_MCU_00010000.fls", {});
         },
         image_name},
        {"zv2tovrik move refused",
         "zv2tovrik",
         {LongStem + ".zv"},
         blocks(LongStem + ".zv", TwoBlocks()),
         image_name},

        {"zvinfo clean", "zvinfo", {"Phone.zv"}, blocks("Phone.zv", TwoBlocks()), {}, true},
        {"zvinfo problems",
         "zvinfo",
         {"Phone.zv"},
         blocks("Phone.zv", WithByte(WithByte(TwoBlocks(), 12, 0), 49, 0)),
         {{"2 problems", "<n> problems"}},
         true},
        {"zvinfo usage", "zvinfo", {"a.zv", "b.zv", "c.zv"}, nullptr, {}},
        {"zvinfo no input", "zvinfo", {"Phone.zv"}, nullptr, {}},
        {"zvinfo no block", "zvinfo", {"Phone.zv"}, blocks("Phone.zv", {}), {}, true},
        {"zvinfo no alignator",
         "zvinfo",
         {"Phone.zv", "Lang.zv"},
         blocks("Phone.zv", TwoBlocks()),
         {}},

        {"tovrik2zv help", "tovrik2zv", {"--help"}, nullptr, {}},
        {"tovrik2zv version", "tovrik2zv", {"--version"}, nullptr, version},
        {"zv2tovrik help", "zv2tovrik", {"--help"}, nullptr, {}},
        {"zv2tovrik version", "zv2tovrik", {"--version"}, nullptr, version},
        {"zvinfo help", "zvinfo", {"--help"}, nullptr, {}},
        {"zvinfo version", "zvinfo", {"--version"}, nullptr, version},
    };
}

// Documented, but not to be brought about here: a device error, a full disk,
// a file root can still open, memory running out. The converters fail with
// 1; zvinfo, which could not check, with 2.
const std::map<std::string, std::vector<Message>> Unprovoked = {
    {"tovrik2zv",
     {{{"Error: Cannot read source file \"<src_file>\"."}, 1},
      {{"Error: Cannot write destination file \"<dst_file>\"."}, 1},
      {{"Error: Out of memory."}, 1},
      {{"tovrik2zv: cannot write the message to standard output."}, 1}}},
    {"zv2tovrik",
     {{{"Error: Cannot open file <name>."}, 1},
      {{"Error: Stream write error."}, 1},
      {{"Error: Out of memory."}, 1},
      {{"zv2tovrik: cannot write the message to standard output."}, 1}}},
    {"zvinfo",
     {{{"Error: Cannot open file <name>."}, 2},
      {{"Error: Stream read error."}, 2},
      {{"Error: Out of memory."}, 2},
      {{"zvinfo: cannot write the report to standard output."}, 2}}},
};

// Holds what the tests share: the README's text and the observed messages by program, both
// read-only for the tests. The keys are the names that also head the README's sections and name
// the pages, so one name looks up all three.
class Documents : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, so the programs run through
    // the outcomes a single time and not again for each test.
    static void SetUpTestSuite() {
        readme_ = new std::string(ReadText(fs::path(SOURCE_DIR) / "README.md"));
        observed_ = new std::map<std::string, std::vector<Message>>;
        for (const Outcome& outcome : Outcomes())
            (*observed_)[outcome.Program].push_back(Observe(outcome));
    }
    static void TearDownTestSuite() {
        delete readme_;
        delete observed_;
    }
    // The page is read anew on each call; a missing one throws.
    static std::string Page(const std::string& program) {
        return ReadText(fs::path(SOURCE_DIR) / "man" / (program + ".1"));
    }
    static inline std::string* readme_ = nullptr;
    static inline std::map<std::string, std::vector<Message>>* observed_ = nullptr;
};

// Lines and exit status must both agree, so the right text with the wrong status counts as
// missing.
bool Holds(const std::vector<Message>& messages, const Message& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Goes from the programs to the documents. A program without a table in the README makes at()
// throw, which GoogleTest reports as a failure.
TEST_F(Documents, StateEveryMessageTheProgramsGive) {
    const auto readme = ReadmeMessages(*readme_);
    for (const auto& [program, messages] : *observed_) {
        const std::vector<Message> page = ManMessages(Page(program));
        for (const Message& message : messages) {
            EXPECT_TRUE(Holds(readme.at(program), message))
                << program << " README lacks " << Show(message);
            EXPECT_TRUE(Holds(page, message)) << program << ".1 lacks " << Show(message);
        }
    }
}

TEST_F(Documents, StateNoMessageTheProgramsDoNotGive) {
    const auto readme = ReadmeMessages(*readme_);
    // Without this and the check for empty lists below, a heading or table that no longer parses
    // would give nothing to loop over, and the test would pass without checking anything.
    ASSERT_EQ(readme.size(), 3u);
    for (const auto& [program, documented] : readme) {
        for (const std::vector<Message>& messages : {documented, ManMessages(Page(program))}) {
            ASSERT_FALSE(messages.empty()) << program;
            for (const Message& message : messages) {
                // A documented message needs a run that gave it, or a place in the list of those
                // that cannot be provoked here.
                const bool known = Holds(observed_->at(program), message) ||
                                   Holds(Unprovoked.at(program), message);
                EXPECT_TRUE(known)
                    << program << " documents " << Show(message) << ", which no run gives";
            }
        }
    }
}

// The two tests above accept an unprovoked message that stands in just one of the documents; this
// one does not. Sorting makes the order of rows and entries irrelevant, while a message listed
// twice on one side still shows as a difference.
TEST_F(Documents, ReadmeAndPagesStateTheSameMessages) {
    const auto readme = ReadmeMessages(*readme_);
    for (const auto& [program, documented] : readme) {
        std::vector<Message> fromReadme = documented;
        std::vector<Message> fromPage = ManMessages(Page(program));
        std::sort(fromReadme.begin(), fromReadme.end());
        std::sort(fromPage.begin(), fromPage.end());
        EXPECT_EQ(fromReadme, fromPage) << program;
    }
}

// Compares the raw output, since Observe drops blank lines and squeezes the rest and so could not
// tell a missing or doubled blank line.
TEST_F(Documents, HelpAndVersionAreWholeMessages) {
    std::string copyright;
    for (const std::string& line : Lines(ReadText(fs::path(SOURCE_DIR) / "LICENSE")))
        if (copyright.empty() && line.rfind("Copyright ", 0) == 0) copyright = line;
    ASSERT_FALSE(copyright.empty()) << "LICENSE names no copyright holder";
    for (const std::string program : {"tovrik2zv", "zv2tovrik", "zvinfo"}) {
        SCOPED_TRACE(program);
        ScratchDir dir;
        const RunResult version = RunProgram(ProgramPath(program), {"--version"}, dir.Path());
        EXPECT_EQ(version.Output, program + " (zolvane) " PROJECT_VERSION "\n" + copyright +
                                      "\nThis is free software under the MIT licence, with no "
                                      "warranty.\n\n");
        const RunResult help = RunProgram(ProgramPath(program), {"--help"}, dir.Path());
        EXPECT_EQ(help.Output.rfind("Usage:", 0), 0u) << help.Output;
        const std::string end = "\n\nSee man " + program + " for the details.\n\n";
        // Guards the subtraction below, which would wrap around for an output shorter than the
        // expected end.
        ASSERT_GE(help.Output.size(), end.size());
        EXPECT_EQ(help.Output.substr(help.Output.size() - end.size()), end);
        // Three newlines in a row would be two blank lines.
        EXPECT_EQ(help.Output.find("\n\n\n"), std::string::npos) << help.Output;
    }
}

// The line a failure of the system adds on standard error: its form stands
// in the README and in each page's DIAGNOSTICS, and a real failure gives a
// line of that form.
TEST_F(Documents, StateTheReasonOnStandardError) {
    EXPECT_NE(readme_->find("`<program>: <file>: <reason>`"), std::string::npos)
        << "README lacks the form of the reason line";
    for (const std::string program : {"tovrik2zv", "zv2tovrik", "zvinfo"}) {
        const std::string diagnostics = ManText(Page(program), "DIAGNOSTICS");
        EXPECT_NE(diagnostics.find(program + ": <file>: <reason>"), std::string::npos)
            << program << ".1 lacks the form of the reason line";
    }
    // A folder as the source: open succeeds on it, reading it would not.
    ScratchDir dir;
    // Standard error goes to a file in a second folder, so that it does not appear among the files
    // in the program's working folder.
    ScratchDir logs;
    fs::create_directory(dir / "image.fls");
    ChildLimits limits;
    limits.ErrorFile = logs / "stderr";
    const RunResult run =
        RunProgramLimited(TOVRIK2ZV_PATH, {"270000", "image.fls", "out.zv"}, dir.Path(), limits);
    // The message on standard output and the reason on standard error are compared apart, and in
    // full, so a line that strays to the other stream fails.
    EXPECT_EQ(run.Output, "Cannot open source file \"image.fls\".\n\n");
    const Bytes errors = ReadBytes(logs / "stderr");
    EXPECT_EQ(std::string(errors.begin(), errors.end()), "tovrik2zv: image.fls: Is a directory\n");
    EXPECT_NE(readme_->find("`tovrik2zv: image.fls: Is a directory`"), std::string::npos)
        << "README lacks the example it gives";
}

// Every line the programs add on standard error beyond the system's reason
// stands in the README and in the page's DIAGNOSTICS, with the placeholders
// the documents use.
TEST_F(Documents, StateEveryLineOnStandardError) {
    struct Case {
        const char* Program;
        std::vector<std::string> Args;
        std::vector<std::pair<std::string, Bytes>> Files;
        std::vector<std::pair<std::string, std::string>> Placeholders;
        // The first lines are the system's reason, whose form is checked
        // above.
        std::size_t Reasons = 0;
    };
    const Bytes three = BlockFile(
        {{0x270000, Pattern(8192)}, {0x272000, Pattern(8192, 1)}, {0x274000, Pattern(8192, 2)}});
    const std::vector<std::pair<std::string, std::string>> stop = {
        {"Phone.zv", "<file>"},
        {"00004012", "<offset>"},
        {"marker 8B", "marker <xx>"},
        {"block at 274000", "block at <address>"},
        {"(3589 of 8192", "(<n> of <length>"},
        {"(4 of 9", "(<n> of 9"}};
    const std::vector<std::pair<std::string, std::string>> checksum = {
        {"Phone.zv", "<file>"},
        {"block at 270000", "block at <address>"},
        {"block at 274000", "block at <address>"},
        {"(1 block in all)", "(<n> blocks in all)"}};
    const std::vector<Case> cases = {
        {"tovrik2zv", {}, {}, {}},
        {"zv2tovrik", {}, {}, {}},
        {"zvinfo", {}, {}, {}},
        {"tovrik2zv",
         {"27G000", "SRC.fls", "DST.zv"},
         {{"SRC.fls", Pattern(8192)}},
         {{"27G000", "<start_addr>"}}},
        {"tovrik2zv",
         {"270000", "SRC.fls", "DST.zv"},
         {{"SRC.fls", Pattern(20000)}},
         {{"SRC.fls", "<src_file>"},
          {"20000 bytes", "<n> bytes"},
          {"16384 and 24576", "<below> and <above>"}}},
        {"zv2tovrik", {"Phone.zv"}, {{"Phone.zv", WithByte(three, 0x4012, 0x8B)}}, stop},
        {"zv2tovrik", {"Phone.zv"}, {{"Phone.zv", Cut(three, 0x4012 + 9 + 3589)}}, stop},
        {"zv2tovrik", {"Phone.zv"}, {{"Phone.zv", Cut(three, 0x4012 + 4)}}, stop},
        {"zv2tovrik",
         {"image.fls"},
         {{"image.fls", Bytes(8192, 0x12)}},
         {{"image.fls", "<file>"}, {"(12 stands", "(<xx> stands"}}},
        {"zv2tovrik",
         {"Phone.zv"},
         {{"Phone.zv", WithByte(WithByte(three, 20, 0), 0x4012 + 8, 0)}},
         checksum},
        {"zv2tovrik",
         {"Phone.zv", "Lang.zv"},
         {{"Phone.zv", three}, {"Lang.zv", BlockFile({{0x273000, Pattern(64)}})}},
         {{"Phone.zv", "<file>"},
          {"Lang.zv", "<alignator>"},
          {"273000", "<address>"},
          {"275FFF", "<address>"}}},
        // The hints at the likely mistake.
        {"zv2tovrik", {"-h"}, {}, {{": -h:", ": <option>:"}}, 1},
        {"zvinfo", {"Phone.zv", "-v"}, {{"Phone.zv", three}}, {{": -v:", ": <option>:"}}, 1},
        {"tovrik2zv",
         {"-x", "SRC.fls", "DST.zv"},
         {{"SRC.fls", Pattern(8192)}},
         {{": -x:", ": <start_addr>:"}}},
        {"tovrik2zv",
         {"270000", "SRC.zv", "DST.zv"},
         {{"SRC.zv", three}},
         {{"SRC.zv", "<src_file>"},
          {"24603 bytes", "<n> bytes"},
          {"24576 and 32768", "<below> and <above>"}}},
        {"tovrik2zv",
         {"FFF000", "SRC.fls", "DST.zv"},
         {{"SRC.fls", Pattern(65536)}},
         {{"SRC.fls", "<src_file>"},
          {"65536 bytes", "<n> bytes"},
          {"from FFF000", "from <start_addr>"},
          {"is FF0000", "is <address>"}}},
        {"tovrik2zv",
         {"0", "SRC.fls", "DST.zv"},
         {{"SRC.fls", Bytes(0x1002000)}},
         {{"SRC.fls", "<src_file>"}, {"16785408 bytes", "<n> bytes"}}},
        {"zvinfo",
         {"image.fls"},
         {{"image.fls", Bytes(8192, 0x12)}},
         {{"image.fls", "<file>"}, {"(12 stands", "(<xx> stands"}}},
        {"zvinfo",
         {"Lang.zv", "Phone.zv"},
         {{"Lang.zv", BlockFile({{0x280000, AsPpmPack(Pattern(64), 'E')}})}, {"Phone.zv", three}},
         {{"Lang.zv", "<file>"}, {"Phone.zv", "<alignator>"}}},
        {"tovrik2zv",
         {"0", "/dev/zero", "DST.zv"},
         {},
         {{"/dev/zero", "<src_file>"}, {"a character device", "<kind>"}}},
        {"zv2tovrik",
         {"/dev/zero"},
         {},
         {{"/dev/zero", "<file>"}, {"a character device", "<kind>"}}},
        {"zvinfo", {"/dev/zero"}, {}, {{"/dev/zero", "<file>"}, {"a character device", "<kind>"}}},
        {"tovrik2zv",
         {"0", "/proc/self/status", "DST.zv"},
         {},
         {{"/proc/self/status", "<src_file>"}}},
        {"zv2tovrik", {"/proc/self/status"}, {}, {{"/proc/self/status", "<file>"}}},
        {"zvinfo", {"/proc/self/status"}, {}, {{"/proc/self/status", "<file>"}}},
        {"tovrik2zv",
         {"270000", "SRC.fls", "DST.zv"},
         {{"SRC.fls", {}}},
         {{"SRC.fls", "<src_file>"}}},
        {"zv2tovrik", {"Phone.zv"}, {{"Phone.zv", {}}}, {{"Phone.zv", "<file>"}}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        for (const auto& [name, bytes] : c.Files) Write(dir, name, bytes);
        const RunResult run = RunProgram(ProgramPath(c.Program), c.Args, dir.Path());
        SCOPED_TRACE(run.Errors);
        EXPECT_FALSE(run.Errors.empty());
        const std::string diagnostics = ManText(Page(c.Program), "DIAGNOSTICS");
        std::vector<std::string> lines = Lines(run.Errors);
        ASSERT_GE(lines.size(), c.Reasons);
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(c.Reasons));
        for (std::string line : lines) {
            for (const auto& [concrete, placeholder] : c.Placeholders)
                ReplaceAll(line, concrete, placeholder);
            EXPECT_NE(diagnostics.find(WholeLine(line)), std::string::npos)
                << c.Program << ".1 lacks " << line;
            // The README words the line all three programs give once.
            ReplaceAll(line, "'" + std::string(c.Program) + " --help'", "'<program> --help'");
            EXPECT_NE(readme_->find("`" + line + "`"), std::string::npos)
                << "README lacks " << line;
        }
    }
    // The README's example of a name that does not exist.
    ScratchDir dir;
    const RunResult run = RunProgram(ZV2TOVRIK_PATH, {"nothere.zv"}, dir.Path());
    EXPECT_EQ(run.Errors, "zv2tovrik: nothere.zv: No such file or directory\n");
    EXPECT_NE(readme_->find("`" + run.Errors.substr(0, run.Errors.size() - 1) + "`"),
              std::string::npos);
}

// The sh blocks of the README section under the given heading line ("##
// Recipes", "### From source"), each as one script; a line beginning with #
// inside a block is a comment.
std::vector<std::string> BlocksUnder(const std::string& readme, const std::string& heading) {
    std::vector<std::string> blocks;
    bool inside = false;
    bool code = false;
    for (const std::string& line : Lines(readme)) {
        if (!code && line.rfind('#', 0) == 0) inside = line == heading;
        if (!inside) continue;
        if (line == "```sh") {
            blocks.emplace_back();
            code = true;
        } else if (line == "```") {
            code = false;
        } else if (code) {
            blocks.back() += line + "\n";
        }
    }
    return blocks;
}

// On a bare Debian or Ubuntu the package lists are empty and git, which gets
// the source, and man are missing: the ways to build from source first
// update the lists, then install git with the rest, say that this needs
// root or sudo, and get the source with git before building it.
TEST_F(Documents, BuildingFromSourceStartsOnABareMachine) {
    for (const std::string heading : {"## Quick start", "### From source"}) {
        SCOPED_TRACE(heading);
        const std::vector<std::string> blocks = BlocksUnder(*readme_, heading);
        ASSERT_GE(blocks.size(), 2u);
        const std::string& packages = blocks[0];
        const std::size_t update = packages.find("apt-get update");
        const std::size_t install = packages.find("apt-get install -y ");
        ASSERT_NE(update, std::string::npos) << packages;
        ASSERT_NE(install, std::string::npos) << packages;
        EXPECT_LT(update, install) << packages;
        std::istringstream words(packages.substr(install));
        std::set<std::string> named;
        for (std::string word; words >> word;) named.insert(word);
        for (const std::string needed : {"git", "ca-certificates", "cmake", "make", "g++"})
            EXPECT_TRUE(named.count(needed)) << "installs no " << needed << ": " << packages;
        EXPECT_EQ(blocks[1].rfind("git clone <repository> zolvane && cd zolvane\n", 0), 0u)
            << blocks[1];
        // The text before the packages says who may install them.
        const std::size_t section = readme_->find("\n" + heading + "\n");
        const std::string before =
            readme_->substr(section, readme_->find(packages, section) - section);
        EXPECT_NE(before.find("root"), std::string::npos) << before;
        EXPECT_NE(before.find("`sudo`"), std::string::npos) << before;
    }
    // The Quick start sends the user to man, and builds and runs the tests.
    const std::vector<std::string> quick = BlocksUnder(*readme_, "## Quick start");
    for (const std::string needed : {" man-db", " libgtest-dev", " groff-base"})
        EXPECT_NE(quick[0].find(needed), std::string::npos) << quick[0];
    EXPECT_NE(quick[1].find("\ncmake --workflow --preset test\n"), std::string::npos);
}

// Each recipe of the README runs as written, with the programs on PATH, in a
// folder of the files it names, and makes what it says.
TEST_F(Documents, RecipesWorkAsWritten) {
    const std::vector<std::string> recipes = BlocksUnder(*readme_, "## Recipes");
    ASSERT_EQ(recipes.size(), 8u);
    // Phone.zv: three blocks from 0x270000; Lang.zv: a language pack, letter
    // E, at 0x280000, right after the MCU image's fill.
    const Bytes phone = BlockFile(
        {{0x270000, Pattern(8192)}, {0x272000, Pattern(8192, 1)}, {0x274000, Pattern(8192, 2)}});
    Bytes pack = Pattern(8192, 3);
    pack[0] = 'P';
    pack[1] = 'P';
    pack[2] = 'M';
    pack[40] = 'E';
    const Bytes lang = BlockFile({{0x280000, pack}});
    Bytes image = Pattern(8192);
    for (const std::uint8_t seed : {1, 2}) {
        const Bytes more = Pattern(8192, seed);
        image.insert(image.end(), more.begin(), more.end());
    }
    Bytes mcuImage = image;
    mcuImage.resize(65536, 0xFF);
    Bytes langImage = pack;
    langImage.resize(65536, 0xFF);
    const std::string path = "PATH=" + fs::path(TOVRIK2ZV_PATH).parent_path().string() + ":$PATH\n";
    for (std::size_t i = 0; i < recipes.size(); ++i) {
        SCOPED_TRACE(recipes[i]);
        ScratchDir dir;
        Write(dir, "Phone.zv", phone);
        Write(dir, "Lang.zv", lang);
        fs::create_directory(dir / "sub");
        Write(dir, "sub/Other.zv", phone);
        // The recipes that start from images find them made, and so does
        // the check of an image one has.
        const bool fromImages = recipes[i].find("zv2tovrik") == std::string::npos;
        if (fromImages || i == 1) {
            Write(dir, "Phone_MCU_00270000.fls", mcuImage);
            Write(dir, "Image.fls", image);
        }
        const RunResult run = RunProgram("/bin/sh", {"-e", "-c", path + recipes[i]}, dir.Path());
        EXPECT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
        EXPECT_EQ(run.Errors, "");
        switch (i) {
        case 0:
            EXPECT_EQ(ReadBytes(dir / "Phone_MCU_00270000.fls"), mcuImage);
            break;
        case 1: {
            EXPECT_EQ(run.Output, "Phone_MCU_00270000.fls is the image of Phone.zv\n");
            EXPECT_FALSE(fs::exists(dir / "check"));
            // An image one byte off is told, and the check fails.
            ScratchDir other;
            Write(other, "Phone.zv", phone);
            const Bytes damaged = WithByte(mcuImage, 20000, 0x5A);
            Write(other, "Phone_MCU_00270000.fls", damaged);
            const RunResult told =
                RunProgram("/bin/sh", {"-e", "-c", path + recipes[i]}, other.Path());
            EXPECT_NE(told.ExitCode, 0);
            // cmp says "char" in the POSIX locale, "byte" in others.
            EXPECT_TRUE(std::regex_search(told.Output, std::regex("differ: (byte|char) 20001,")))
                << told.Output;
            EXPECT_EQ(told.Output.find("is the image of"), std::string::npos) << told.Output;
            EXPECT_EQ(ReadBytes(other / "Phone_MCU_00270000.fls"), damaged);
            break;
        }
        case 2:
            EXPECT_EQ(ReadBytes(dir / "Phone_MCU_00270000.fls"), mcuImage);
            EXPECT_EQ(ReadBytes(dir / "Lang_PPM_E_00280000.fls"), langImage);
            EXPECT_FALSE(fs::exists(dir / "sub/Other_MCU_00270000.fls"));
            break;
        case 3:
            EXPECT_EQ(ReadBytes(dir / "Phone_MCU_00270000.fls"), mcuImage);
            EXPECT_EQ(ReadBytes(dir / "Lang_PPM_E_00280000.fls"), langImage);
            EXPECT_EQ(ReadBytes(dir / "sub/Other_MCU_00270000.fls"), mcuImage);
            break;
        case 4:
            EXPECT_EQ(ReadBytes(dir / "Image.zv"), phone);
            EXPECT_TRUE(fs::exists(dir / "Phone_MCU_00270000.zv"));
            break;
        case 5: {
            Bytes flash = mcuImage;
            flash.insert(flash.end(), langImage.begin(), langImage.end());
            EXPECT_EQ(ReadBytes(dir / "flash_00270000.fls"), flash);
            break;
        }
        case 6:
            EXPECT_EQ(ReadBytes(dir / "Phone_data.fls"), image);
            break;
        case 7:
            EXPECT_EQ(ReadBytes(dir / "Phone_MCU_00270000.zv"), BlocksOf(mcuImage, 0x270000));
            break;
        }
    }
}

// A page as the .zip carries it, rendered to text by the build's own rule,
// line ends as "\n"; empty when groff is not at hand.
std::string TextPage(const std::string& page) {
    if (std::string(GROFF_PATH).empty()) return "";
    ScratchDir dir;
    const RunResult run = RunProgram(
        CMAKE_PATH,
        {"-DGROFF=" GROFF_PATH, "-DINPUT=" + (fs::path(SOURCE_DIR) / "man" / page).string(),
         "-DOUTPUT=" + (dir / "page.txt").string(), "-P",
         (fs::path(SOURCE_DIR) / "cmake" / "windows_text.cmake").string()},
        dir.Path());
    if (run.ExitCode != 0) throw std::runtime_error("rendering " + page + ": " + run.Errors);
    std::string text = ReadText(dir / "page.txt");
    ReplaceAll(text, "\r\n", "\n");
    return text;
}

// The section of a rendered page from its heading to the next heading,
// each line squeezed.
std::string RenderedSection(const std::string& text, const std::string& section) {
    std::string found = "\n";
    bool inside = false;
    for (const std::string& line : Lines(text)) {
        if (!line.empty() && line[0] != ' ') inside = line == section;
        if (inside) found += Squeezed(line) + "\n";
    }
    return found;
}

// Rendered, each line of the --help and --version texts stays a line of its
// own in DIAGNOSTICS: the lines of one message do not run together.
TEST_F(Documents, PagesKeepTheLinesOfHelpAndVersion) {
    if (std::string(GROFF_PATH).empty()) GTEST_SKIP() << "groff not found: no page is rendered";
    for (const std::string program : {"tovrik2zv", "zv2tovrik", "zvinfo"}) {
        SCOPED_TRACE(program);
        const std::string diagnostics = RenderedSection(TextPage(program + ".1"), "DIAGNOSTICS");
        ASSERT_GT(diagnostics.size(), 100u);
        ScratchDir dir;
        for (const std::string option : {"--help", "--version"}) {
            std::string output = RunProgram(ProgramPath(program), {option}, dir.Path()).Output;
            ReplaceAll(output, PROJECT_VERSION, "<version>");
            for (const std::string& line : Lines(output)) {
                if (line.empty()) continue;
                EXPECT_NE(diagnostics.find(WholeLine(Squeezed(line))), std::string::npos)
                    << program << ".1 runs this line into another: " << line;
            }
        }
    }
}

// The pages as text for Windows readers break no word with a hyphen of
// groff's (U+2010) and none at a line's end: a word searched for is found.
TEST_F(Documents, TextPagesHyphenateNoWord) {
    if (std::string(GROFF_PATH).empty()) GTEST_SKIP() << "groff not found: no page is rendered";
    for (const std::string page : {"tovrik2zv.1", "zv2tovrik.1", "zvinfo.1", "zolvane.5"}) {
        const std::string text = TextPage(page);
        ASSERT_FALSE(text.empty()) << page;
        EXPECT_EQ(text.find("\xE2\x80\x90"), std::string::npos) << page << " breaks a word";
    }
}

TEST_F(Documents, PagesCarryTheProjectVersion) {
    for (const std::string program : {"tovrik2zv", "zv2tovrik", "zvinfo"}) {
        // The version is looked for, in quotes, in the first line of the page; at() throws if the
        // page is empty.
        const std::string first = Lines(Page(program)).at(0);
        EXPECT_NE(first.find("\"zolvane " PROJECT_VERSION "\""), std::string::npos) << first;
    }
}

// The file the README's and the page's zvinfo example is about.
Bytes ExampleFile() {
    // The blocks leave a gap from 0x276000 to 0x277FFF before the last one.
    Bytes file = BlockFile({{0x270000, Pattern(8192)},
                            {0x272000, Pattern(8192, 1)},
                            {0x274000, Pattern(8192, 2)},
                            {0x278000, Pattern(8192, 3)}});
    // Changes one bit in the third block: two blocks of 8201 bytes, 9 header bytes and 100 data
    // bytes make offset 16511. The header stays as it was made for the unchanged data.
    file[2 * 8201 + 9 + 100] ^= 0x20;
    return file;
}

// The lines from "$ zvinfo Phone.zv" to the end of the example.
std::vector<std::string> Example(const std::vector<std::string>& lines, const std::string& end) {
    // Returns the lines after the command up to, but without, the end marker. A missing command
    // gives an empty list, which then differs from the printed report; a missing marker takes
    // everything to the end of the text.
    auto start = std::find(lines.begin(), lines.end(), "$ zvinfo Phone.zv");
    if (start == lines.end()) return {};
    return {start + 1, std::find(start, lines.end(), end)};
}

TEST_F(Documents, ShowZvinfosReportAsItIs) {
    ScratchDir dir;
    Write(dir, "Phone.zv", ExampleFile());
    const RunResult run = RunProgram(ZVINFO_PATH, {"Phone.zv"}, dir.Path());
    // Blank lines at the end of the report are dropped because the examples end right at their
    // closing marker. Blank lines within the report count.
    std::vector<std::string> printed = Lines(run.Output);
    while (!printed.empty() && printed.back().empty()) printed.pop_back();

    EXPECT_EQ(Example(Lines(*readme_), "```"), printed) << "README";
    std::vector<std::string> page;
    // Only the roff markup is resolved and nothing is squeezed, so the columns in the page must
    // line up just as the program prints them.
    for (const std::string& line : Example(Lines(Page("zvinfo")), ".fi"))
        page.push_back(RoffText(line));
    EXPECT_EQ(page, printed) << "zvinfo.1";
}

TEST_F(Documents, NameEveryLineOfZvinfosReport) {
    // A report with an item under every count, and each kind of problem line.
    const Bytes all = BlockFile({{0x20000, Pattern(64)},
                                 {0x20100, Pattern(32)},
                                 {0x20110, Pattern(32)},
                                 {0x20040, Pattern(16)},
                                 {0x1FF00, Pattern(16)}});
    const Bytes stops[] = {WithByte(TwoBlocks(), 41, 0x8B), Cut(TwoBlocks(), 45),
                           Cut(TwoBlocks(), 60)};
    const std::string readme = *readme_;
    const std::string page = ManText(Page("zvinfo"), "OUTPUT");
    std::set<std::string> labels;
    std::string output;
    {
        // The file alone, then with an alignator, after a file zv2tovrik
        // takes (the pair's fill is told only of an image it makes).
        ScratchDir dir;
        Write(dir, "Phone.zv", all);
        Write(dir, "Taken.zv", BlockFile({{0x20000, Pattern(64)}}));
        Write(dir, "Lang.zv", BlockFile({{0x20080, Pattern(16)}}));
        output = RunProgram(ZVINFO_PATH, {"Phone.zv"}, dir.Path()).Output +
                 RunProgram(ZVINFO_PATH, {"Taken.zv", "Lang.zv"}, dir.Path()).Output;
    }
    for (const std::string& line : Lines(output)) {
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos && line.rfind("Problem", 0) != 0)
            labels.insert(line.substr(0, colon + 1));
    }
    EXPECT_EQ(labels.size(), 17u);
    for (const std::string& label : labels) {
        EXPECT_NE(readme.find("`" + label + "`"), std::string::npos) << "README lacks " << label;
        EXPECT_NE(page.find(label), std::string::npos) << "zvinfo.1 lacks " << label;
    }
    // The notes at the end of a row.
    for (const std::string note : {"out of order", "below base"}) {
        EXPECT_NE(output.find(note), std::string::npos) << note;
        EXPECT_NE(readme.find("`" + note + "`"), std::string::npos) << "README lacks " << note;
        EXPECT_NE(page.find(note), std::string::npos) << "zvinfo.1 lacks " << note;
    }
    for (const Bytes& file : stops) {
        ScratchDir dir;
        Write(dir, "Phone.zv", file);
        const std::string output = RunProgram(ZVINFO_PATH, {"Phone.zv"}, dir.Path()).Output;
        const std::size_t at = output.find("Problem at offset ");
        ASSERT_NE(at, std::string::npos) << output;
        std::string line = output.substr(at, output.find('\n', at) - at);
        for (const auto& [concrete, placeholder] : std::vector<std::pair<std::string, std::string>>{
                 {"00000029", "<offset>"},
                 {"marker 8B", "marker <xx>"},
                 {"block at 010020", "block at <address>"},
                 {"(4 of 9", "(<n> of 9"},
                 {"(10 of 32", "(<n> of <length>"}})
            ReplaceAll(line, concrete, placeholder);
        EXPECT_NE(readme.find(WholeLine(line)), std::string::npos) << "README lacks " << line;
        EXPECT_NE(page.find(WholeLine(Squeezed(line))), std::string::npos)
            << "zvinfo.1 lacks " << line;
    }
}

}  // namespace
