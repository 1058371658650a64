// The names tovrik2zv publishes through: its temporary file's, which always
// fits, and the Windows device names, which are written directly.
#include <gtest/gtest.h>

#include <string>

#include "names/names.h"
#include "tests/support/lead_bytes.h"

namespace {

// Everything up to and including the last separator is kept and the target's own file name is
// dropped, so a 255-character name gives a result as short as out.zv does.
TEST(TemporaryName, LiesInTheTargetsFolderWhateverTheTargetsLength) {
    struct Case {
        std::string Target;
        // Each character of this string is a separator on its own. With "/" alone, the backslash
        // in a\b/out.zv is an ordinary character; with the colon in the set, C:out.zv keeps its C:
        // prefix.
        const char* Separators;
        std::string Expected;
    };
    const Case cases[] = {
        {"out.zv", "/", ".tovrik2zv-4711-0.tmp"},
        {"sub/out.zv", "/", "sub/.tovrik2zv-4711-0.tmp"},
        {"/a/b/" + std::string(255, 'x'), "/", "/a/b/.tovrik2zv-4711-0.tmp"},
        {"/out.zv", "/", "/.tovrik2zv-4711-0.tmp"},
        {"dir\\out.zv", "\\/:", "dir\\.tovrik2zv-4711-0.tmp"},
        {"C:out.zv", "\\/:", "C:.tovrik2zv-4711-0.tmp"},
        {"\\\\?\\C:\\d\\out.zv", "\\/:", "\\\\?\\C:\\d\\.tovrik2zv-4711-0.tmp"},
        {"a\\b/out.zv", "/", "a\\b/.tovrik2zv-4711-0.tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Target);
        EXPECT_EQ(TemporaryName(c.Target, ".tovrik2zv-", 4711, 0, c.Separators), c.Expected);
    }
    // The largest 32-bit unsigned value must print in full, not as -1.
    EXPECT_EQ(TemporaryName("out.zv", ".tovrik2zv-", 4294967295u, 99, "/"),
              ".tovrik2zv-4294967295-99.tmp");
}

TEST(WindowsRefusedCharacter, QuotesAnglesBarWildcardsAndControlCharacters) {
    // 0x1F is the last control character before the space. The name with 0x7F is refused for its
    // bar alone, since 0x7F by itself passes below.
    for (const std::string name : {"a\"b.zv", "a<b.zv", "a>b.zv", "a|b.zv", "a*.zv", "a?.zv",
                                   "dir\\x|y", "\x01.zv", "a\tb.zv", "a\x1F", "tab\x7F|"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(HasCharacterWindowsRefuses(name, NoLeadBytes()));
    }
    // Bytes such as 0xE9 are negative where char is signed, so a signed comparison with the space
    // would wrongly refuse them.
    for (const std::string name :
         {"out.zv", "dir\\out.zv", "C:out.zv", "a b.zv", "a'b.zv", "\x7F.zv", "\xE9t\xE9.zv", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(HasCharacterWindowsRefuses(name, NoLeadBytes()));
    }
    // A second byte of a double-byte character is part of it, even where it
    // alone would be a | or a control character; a lone lead byte at the end
    // hides nothing.
    EXPECT_FALSE(HasCharacterWindowsRefuses("\x95|.zv", LeadBytes95()));
    EXPECT_FALSE(HasCharacterWindowsRefuses("\x95\x01.zv", LeadBytes95()));
    EXPECT_TRUE(HasCharacterWindowsRefuses("\x95|.zv", NoLeadBytes()));
    // 0x95 pairs with 0x41 only, so the bar, the third byte, stands alone and counts.
    EXPECT_TRUE(HasCharacterWindowsRefuses("\x95\x41|.zv", LeadBytes95()));
    EXPECT_FALSE(HasCharacterWindowsRefuses("a.zv\x95", LeadBytes95()));
}

TEST(WindowsDeviceName, AnyCaseWithOrWithoutAnExtension) {
    // Only the last path component counts, up to its first dot and without trailing spaces:
    // nul.tar.gz and "NUL .zv" both come down to NUL.
    for (const char* name :
         {"NUL", "nul", "Nul.txt", "NUL.zv", "nul.tar.gz", "CON", "con.zv", "AUX", "PRN", "COM1",
          "com9.zv", "LPT1", "lpt9", "dir\\NUL", "C:NUL", "a/b/con.x", "NUL .zv"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsWindowsDeviceName(name));
    }
    // COM needs exactly one digit from 1 to 9. NUL\x ends in the component x, and .nul has nothing
    // before its dot.
    for (const char* name : {"NULL", "nul0", "COM0", "COM10", "LPT", "CONS.zv", "xNUL", "NUL\\x",
                             "out.zv", "", ".nul", "COM", "AUXX"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsWindowsDeviceName(name));
    }
}

TEST(WindowsDeviceName, DeviceNamespaceOpensADeviceAsTheNamesDo) {
    for (const char* name :
         {"\\\\.\\pipe\\zolvane", "\\\\.\\NUL", "\\\\.\\C:", "NUL", "sub\\con.zv"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(OpensWindowsDevice(name));
    }
    // Only two backslashes, a dot and a backslash open the device namespace; a question mark or a
    // server name in the dot's place does not.
    for (const char* name :
         {"\\\\server\\share\\out.zv", "\\\\?\\C:\\out.zv", ".\\pipe", "\\.\\pipe", "out.zv", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(OpensWindowsDevice(name));
    }
}

}  // namespace
