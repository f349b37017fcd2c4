#include "utf.h"

#include <gtest/gtest.h>

namespace focus_probe {
namespace {

TEST(Utf16ToUtf8, ConvertsPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(utf16_to_utf8(u"Caf\u00e9 \u20ac"), "Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(utf16_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  const char16_t lone_high[] = {u'a', 0xD83D, u'b'};
  EXPECT_EQ(utf16_to_utf8({lone_high, 3}), "a\xEF\xBF\xBD" "b");
  const char16_t lone_low[] = {0xDE00, u'x'};
  EXPECT_EQ(utf16_to_utf8({lone_low, 2}), "\xEF\xBF\xBDx");
  const char16_t high_at_end[] = {u'x', 0xD83D};
  EXPECT_EQ(utf16_to_utf8({high_at_end, 2}), "x\xEF\xBF\xBD");
}

TEST(ValidUtf8, ReplacesEachIllFormedByte) {
  EXPECT_EQ(valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"), "plain \xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");          // overlong "/"
  EXPECT_EQ(valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(valid_utf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");          // cut short
  EXPECT_EQ(valid_utf8("\xF4\x90\x80\x80").substr(0, 3), "\xEF\xBF\xBD"); // above U+10FFFF
}

TEST(Utf8ToUtf16, RoundTrips) {
  const std::u16string text = u"R\u00e9sum\u00e9 \U0001F600.docx";
  EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(text)), text);
}

TEST(PrefixWithinUtf16Units, NeverSplitsACharacter) {
  const std::string text = "ab\xF0\x9F\x98\x80" "c";  // a, b, two units, c
  EXPECT_EQ(prefix_within_utf16_units(text, 5), text);
  EXPECT_EQ(prefix_within_utf16_units(text, 4), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(prefix_within_utf16_units(text, 3), "ab");
  EXPECT_EQ(prefix_within_utf16_units(text, 0), "");
}

}  // namespace
}  // namespace focus_probe
