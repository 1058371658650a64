/*
 * Checks the two ways a program gets its parameters: SplitParams cuts up a whole command line, and
 * ParamsFromArgv takes entries that are already separate. Both leave out the program name and
 * empty parameters, but only SplitParams gives quotes a meaning. A table of lines covers the
 * splitting rules, and further tests cover very long parameters and argument arrays with empty
 * entries.
 */
#include "cli/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/split_case.h"

namespace {

// Outside quotes, blanks and control characters separate; quotes are dropped and may open or close
// in the middle of a parameter. Quote pairs ahead of a parameter are skipped first, so in """b"
// the first two quotes go, the third opens a run and the result is b.
TEST(SplitParams, FollowsTheSplittingRules) {
    using namespace std::string_literals;
    const std::vector<SplitCase> cases = {
        {"empty line", "", {}},
        {"program name only", "zv2tovrik", {}},
        {"one file", "zv2tovrik Phone.zv", {"Phone.zv"}},
        {"two files", "zv2tovrik Phone.zv Lang.zv", {"Phone.zv", "Lang.zv"}},
        {"three files are all counted", "zv2tovrik a b c", {"a", "b", "c"}},
        {"every control character separates",
         "zv2tovrik\ta\nb\rc\x01"
         "d\x1F"
         "e\x0B"
         "f",
         {"a", "b", "c", "d", "e", "f"}},
        {"bytes from 0x7F up are ordinary", "zv2tovrik \x7F\x80\xFF", {"\x7F\x80\xFF"}},
        {"trailing separators", "zv2tovrik a  \t\r\n", {"a"}},
        {"lone quote pair skipped before", "zv2tovrik \"\" Phone.zv", {"Phone.zv"}},
        {"lone quote pair skipped between", "zv2tovrik a \"\" b", {"a", "b"}},
        {"several quote pairs skipped", "zv2tovrik \"\"\"\" \"\" a", {"a"}},
        {"lone quote pair at the end", "zv2tovrik a \"\"", {"a"}},
        {"lone quote at the end ends the list", "zv2tovrik a \"", {"a"}},
        {"lone quote opens a run to the end", "zv2tovrik a \" b", {"a", " b"}},
        {"quote pair inside is dropped", "zv2tovrik a\"\"b", {"ab"}},
        {"quote pair right before text", "zv2tovrik \"\"\"b\"", {"b"}},
        {"quoted blanks", "zv2tovrik \"My Phone.zv\" x", {"My Phone.zv", "x"}},
        {"only the blank quoted", "zv2tovrik My\" \"Phone.zv", {"My Phone.zv"}},
        {"quoted control characters", "zv2tovrik \"a\tb\nc\"", {"a\tb\nc"}},
        {"unclosed quoted run runs to the end", "zv2tovrik \"a b  ", {"a b  "}},
        {"backslash is ordinary",
         "zv2tovrik Data\\Phone.zv C:\\x\\",
         {"Data\\Phone.zv", "C:\\x\\"}},
        {"backslash does not escape a quote", "zv2tovrik \"C:\\Dir\\\" b", {"C:\\Dir\\", "b"}},
        {"wildcards stay", "zv2tovrik *.zv ?", {"*.zv", "?"}},
        {"quoted program name", "\"C:\\Program Files\\zv2tovrik.exe\" Phone.zv", {"Phone.zv"}},
        // Unlike tovrik2zv, text after the closing quote still belongs to the name.
        {"text right after a quoted program name", "\"zv2tovrik\"x a", {"a"}},
        {"empty program name gives way to the next", "\"\" a b", {"b"}},
        {"a NUL byte ends the line", "zv2tovrik a\0b c"s, {"a"}},
    };
    const LeadByteTable lead{};
    for (const SplitCase& c : cases) EXPECT_EQ(SplitParams(c.Line, lead), c.Expected) << c.Name;
}

// The parameters are 5005 and 8201 bytes long, so a buffer of a few thousand bytes would cut them.
// The second also holds a blank that only its quotes keep from splitting it.
TEST(SplitParams, KeepsLongParametersWhole) {
    const std::string longName = "D\\" + std::string(5000, 'x') + ".zv";
    const std::string quotedLong = std::string(4100, 'y') + " " + std::string(4100, 'z');
    EXPECT_EQ(SplitParams("zv2tovrik " + longName + " \"" + quotedLong + "\"", LeadByteTable{}),
              (Strings{longName, quotedLong}));
}

// The entries are already split, so quotes and backslashes in them are plain characters of the
// name and must stay.
TEST(ParamsFromArgv, SkipsEmptyEntriesAndKeepsTheRestAsGiven) {
    const char* const argv[] = {"zv2tovrik", "", "Phone.zv", "", "\"My Lang\\\".zv", ""};
    EXPECT_EQ(ParamsFromArgv(6, argv), (Strings{"Phone.zv", "\"My Lang\\\".zv"}));
    // The count limits what is looked at: 1 covers just the program name, 2 adds one empty entry,
    // and neither yields a parameter.
    EXPECT_EQ(ParamsFromArgv(1, argv), Strings{});
    EXPECT_EQ(ParamsFromArgv(2, argv), Strings{});
    const char* const onlyName[] = {""};
    EXPECT_EQ(ParamsFromArgv(1, onlyName), Strings{});
}

}  // namespace
