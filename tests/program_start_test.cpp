// The start of a program from a command line as one string (Windows): the
// arguments it gives, and the first that names a file no call can reach
// because a character in it is missing from the code page.
#include "cli/program_start.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/lead_bytes.h"

namespace {

using Strings = std::vector<std::string>;

struct StartCase {
    const char* Name;
    CommandLineRule Rule;
    std::string Line;  // as the code page gives it, best fit taken
    std::optional<std::string> AsQuestion;
    std::optional<std::string> AsStar;
    Strings Arguments;
    std::optional<std::size_t> Unheld;
};

TEST(ArgumentsOfCommandLine, TellTheFirstArgumentTheCodePageCannotHold) {
    const StartCase cases[] = {
        {"every character held",
         CommandLineRule::Arguments,
         "tovrik2zv 0 a.fls b.zv",
         std::nullopt,
         std::nullopt,
         {"0", "a.fls", "b.zv"},
         std::nullopt},
        {"every character held, params",
         CommandLineRule::Params,
         "zv2tovrik \"\" x.zv",
         std::nullopt,
         std::nullopt,
         {"x.zv"},
         std::nullopt},
        // The look-alike of the best fit names another file: the marked line
        // is taken.
        {"source unheld",
         CommandLineRule::Arguments,
         "tovrik2zv 0 au.fls b.zv",
         "tovrik2zv 0 a?.fls b.zv",
         "tovrik2zv 0 a*.fls b.zv",
         {"0", "a?.fls", "b.zv"},
         1},
        {"destination unheld",
         CommandLineRule::Arguments,
         "tovrik2zv 0 a.fls bu.zv",
         "tovrik2zv 0 a.fls b?.zv",
         "tovrik2zv 0 a.fls b*.zv",
         {"0", "a.fls", "b?.zv"},
         2},
        {"the first of two unheld",
         CommandLineRule::Params,
         "zvinfo xu.zv Lu.zv",
         "zvinfo x?.zv L?.zv",
         "zvinfo x*.zv L*.zv",
         {"x?.zv", "L?.zv"},
         0},
        {"alignator unheld",
         CommandLineRule::Params,
         "zv2tovrik x.zv \"L u.zv\"",
         "zv2tovrik x.zv \"L ?.zv\"",
         "zv2tovrik x.zv \"L *.zv\"",
         {"x.zv", "L ?.zv"},
         1},
        // The program's own name is no argument.
        {"only the program's folder unheld",
         CommandLineRule::Arguments,
         "\"C:\\tu\\tovrik2zv.exe\" 0 a b",
         "\"C:\\t?\\tovrik2zv.exe\" 0 a b",
         "\"C:\\t*\\tovrik2zv.exe\" 0 a b",
         {"0", "a", "b"},
         std::nullopt},
        // Without both marked lines nothing can be told apart.
        {"one marked line only",
         CommandLineRule::Arguments,
         "tovrik2zv 0 au.fls b.zv",
         "tovrik2zv 0 a?.fls b.zv",
         std::nullopt,
         {"0", "au.fls", "b.zv"},
         std::nullopt},
        {"the other marked line only",
         CommandLineRule::Params,
         "zvinfo xu.zv",
         std::nullopt,
         "zvinfo x*.zv",
         {"xu.zv"},
         std::nullopt},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const ProgramStart start =
            ArgumentsOfCommandLine(c.Line, c.AsQuestion, c.AsStar, NoLeadBytes(), c.Rule);
        EXPECT_EQ(start.Arguments, c.Arguments);
        EXPECT_EQ(start.Unheld, c.Unheld);
    }
}

// A double-byte character whose trail byte is a double quote quotes nothing:
// the lead bytes given are the ones the line splits by, and are kept.
TEST(ArgumentsOfCommandLine, SplitByTheLeadBytesGiven) {
    const std::string line = "zvinfo \x95\" x.zv";
    const ProgramStart start =
        ArgumentsOfCommandLine(line, line, line, LeadBytes95(), CommandLineRule::Params);
    EXPECT_EQ(start.Arguments, (Strings{"\x95\"", "x.zv"}));
    EXPECT_EQ(start.Unheld, std::nullopt);
    EXPECT_TRUE(start.Lead[0x95]);
    EXPECT_FALSE(start.Lead[0x94]);
}

TEST(UnheldNameFailure, NamesTheFileAndTellsWhatToDo) {
    const Failure failure = UnheldNameFailure(FailureKind::CannotCreate, "b?.zv");
    EXPECT_EQ(failure.Kind, FailureKind::CannotCreate);
    EXPECT_EQ(failure.File, "b?.zv");
    EXPECT_TRUE(failure.Detail.starts_with("the name holds a character that the ANSI code page ("))
        << failure.Detail;
    EXPECT_TRUE(failure.Detail.ends_with(
        ") cannot hold, shown here as ?: use a name, folders included, of characters that code "
        "page holds (rename the file, or copy it to such a name)"))
        << failure.Detail;
}

}  // namespace
