// What reaches the terminal: control characters, line separators and bidirectional controls from
// the service shown as escapes, everything else byte for byte, and widths counted on what is
// shown.
#include <gtest/gtest.h>

#include <string>

#include "pkg/text/text.h"
#include "sandbox.h"

namespace quellon::text {
namespace {

struct VisibleCase {
  std::string input;
  std::string shown;
};

class VisibleTest : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleTest, ShowsControlsAsEscapesAndKeepsEverythingElse) {
  EXPECT_EQ(Visible(GetParam().input), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleTest,
    ::testing::Values(
        VisibleCase{"", ""}, VisibleCase{"plain text 1.0", "plain text 1.0"},
        VisibleCase{"华凌科技 闪存盘", "华凌科技 闪存盘"},
        VisibleCase{"\x1b[2J\x1b[H", R"(\x1b[2J\x1b[H)"},  // clear the screen
        VisibleCase{"on\roff", R"(on\roff)"}, VisibleCase{"a\nb", R"(a\nb)"},
        VisibleCase{"\a\b\t\v\f", R"(\a\b\t\v\f)"}, VisibleCase{"\x01\x1f", R"(\x01\x1f)"},
        VisibleCase{"del\x7f", R"(del\x7f)"},
        VisibleCase{"\xC2\x80\xC2\x9B"
                    "31m\xC2\x9F",
                    R"(\u0080\u009b31m\u009f)"},  // C1 controls
        // Beyond U+009F nothing is escaped: no-break space, invisible and private characters.
        VisibleCase{"\xC2\xA0\xE2\x80\x8B\xEF\xBB\xBF\xEE\x80\x80",
                    "\xC2\xA0\xE2\x80\x8B\xEF\xBB\xBF\xEE\x80\x80"},
        VisibleCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        VisibleCase{"quote \" and back\\slash", "quote \" and back\\slash"},
        // Bytes outside valid UTF-8 (a raw 0x9B is CSI on an 8-bit terminal), one by one.
        VisibleCase{"\x9b"
                    "2J",
                    R"(\x9b2J)"},
        VisibleCase{"a\xE6\x88", R"(a\xe6\x88)"}, VisibleCase{"\xFF\xC0\xAF", R"(\xff\xc0\xaf)"},
        VisibleCase{std::string("a\0b", 3), std::string("a\0b", 3)},  // a terminal ignores NUL
        // Line and paragraph separators: one name would show as two lines.
        VisibleCase{"a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
        // Bidirectional controls: marks, embeddings, overrides and isolates.
        VisibleCase{"\u061c\u200e\u200f", R"(\u061c\u200e\u200f)"},
        VisibleCase{"\u202a\u202b\u202c\u202d\u202e", R"(\u202a\u202b\u202c\u202d\u202e)"},
        VisibleCase{"\u2066\u2067\u2068\u2069", R"(\u2066\u2067\u2068\u2069)"},
        VisibleCase{"usb-\u202egnp.exe", R"(usb-\u202egnp.exe)"},
        // Their neighbours are shown as they are.
        VisibleCase{"\u061b\u200d\u2027\u202f\u2065\u206a", "\u061b\u200d\u2027\u202f\u2065\u206a"},
        VisibleCase{"\u05d0\u0627 mixed ltr", "\u05d0\u0627 mixed ltr"}));

TEST(VisiblePadTest, CountsTheWidthOnWhatIsShown) {
  EXPECT_EQ(PadRight("\x1b[H", 8), "\x1b[H  ");            // shown as \x1b[H: six characters
  EXPECT_EQ(PadRight("成\t功", 6), "成\t功  ");            // shown as 成\t功: four
  EXPECT_EQ(PadLeft("\xC2\x9B", 8), "  \xC2\x9B");         // shown as \u009b: six
  EXPECT_EQ(PadRight("\x1b\x1b\x1b", 4), "\x1b\x1b\x1b");  // longer than the width: kept whole
  EXPECT_EQ(PadRight("\u202e", 8), "\u202e  ");            // shown as \u202e: six
}

TEST(VisiblePrintTest, PrintLineShowsTheVisibleFormAndWriteTheBytes) {
  auto run = sandbox::Run([](sandbox::Report&) {
    PrintLine("\x1b[2J成功\r");
    Write("help\ttext\n");
    Exit(0);
  });
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.out, "\\x1b[2J成功\\r\nhelp\ttext\n");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace quellon::text
