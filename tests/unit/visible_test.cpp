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
        // Beyond U+009F visible characters are kept: no-break space and private use.
        VisibleCase{"\xC2\xA0\xEE\x80\x80", "\xC2\xA0\xEE\x80\x80"},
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
        // Default-ignorable code points: shown as nothing, so that /etc/sha\u200bdow looks
        // like /etc/shadow. The table's first and last code point of each range.
        VisibleCase{"/etc/sha\u200bdow", R"(/etc/sha\u200bdow)"},
        VisibleCase{"\u200b\u200c\u200d\u2060\ufeff\u180e\u00ad\u3164",
                    R"(\u200b\u200c\u200d\u2060\ufeff\u180e\u00ad\u3164)"},
        VisibleCase{"\u034f\u115f\u1160\u17b4\u17b5\u180b\u180f",
                    R"(\u034f\u115f\u1160\u17b4\u17b5\u180b\u180f)"},
        VisibleCase{"\u2064\u2065\u206a\u206f\ufe00\ufe0f\uffa0\ufff0\ufff8",
                    R"(\u2064\u2065\u206a\u206f\ufe00\ufe0f\uffa0\ufff0\ufff8)"},
        VisibleCase{"\U0001bca0\U0001bca3\U0001d173\U0001d17a",
                    R"(\U0001bca0\U0001bca3\U0001d173\U0001d17a)"},
        // Tag characters spell hidden text: "ROOT" after the name.
        VisibleCase{"ok\U000e0001\U000e0052\U000e004f\U000e004f\U000e0054\U000e007f",
                    R"(ok\U000e0001\U000e0052\U000e004f\U000e004f\U000e0054\U000e007f)"},
        VisibleCase{"\U000e0000\U000e0100\U000e01ef\U000e0fff",
                    R"(\U000e0000\U000e0100\U000e01ef\U000e0fff)"},
        // Their neighbours are shown as they are.
        VisibleCase{"\u00ac\u00ae\u034e\u0350\u061b\u115e\u1161\u17b3\u17b6\u180a\u1810",
                    "\u00ac\u00ae\u034e\u0350\u061b\u115e\u1161\u17b3\u17b6\u180a\u1810"},
        VisibleCase{"\u200a\u2027\u202f\u205f\u2070\u3163\u3165\ufdff\ufe10\ufefe\uff9f"
                    "\uffa1\uffef\ufff9",
                    "\u200a\u2027\u202f\u205f\u2070\u3163\u3165\ufdff\ufe10\ufefe\uff9f"
                    "\uffa1\uffef\ufff9"},
        VisibleCase{"\U0001bc9f\U0001bca4\U0001d172\U0001d17b\U000e1000",
                    "\U0001bc9f\U0001bca4\U0001d172\U0001d17b\U000e1000"},
        VisibleCase{"\u05d0\u0627 mixed ltr", "\u05d0\u0627 mixed ltr"}));

// Quoting (of arguments, in messages) escapes the same invisible code points, the same way.
TEST(VisibleQuoteTest, QuotingEscapesEveryDefaultIgnorableCodePoint) {
  for (const char* text : {"\u00ad", "\u034f", "\u115f", "\u17b4", "\u180b", "\u180e", "\u200b",
                           "\u200d", "\u2060", "\u2065", "\u3164", "\ufe0f", "\ufeff", "\uffa0",
                           "\ufff0", "\U0001bca0", "\U000e0041", "\U000e0fff"}) {
    EXPECT_EQ(Quote(text), "\"" + Visible(text) + "\"") << Visible(text);
    EXPECT_NE(Visible(text), text);
  }
}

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
