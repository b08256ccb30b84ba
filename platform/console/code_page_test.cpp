#include "platform/console/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace platform::console {
namespace {

// glibc's own CP850 converter must agree with the table on every byte of the
// upper half (the lower half is ASCII plus the PC glyphs, which iconv lacks).
TEST(CodePage, UpperHalfAgreesWithIconv) {
  iconv_t cd = iconv_open("UTF-32LE", "CP850");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 128; b < 256; ++b) {
    char in = static_cast<char>(b);
    char out[4] = {};
    char* in_p = &in;
    char* out_p = out;
    size_t in_left = 1;
    size_t out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<size_t>(-1)) << b;
    const char32_t want = static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8) |
                          (static_cast<uint8_t>(out[2]) << 16);
    EXPECT_EQ(CodePageToUnicode(static_cast<uint8_t>(b)), want) << "byte " << b;
    EXPECT_EQ(CodePageByteFor(want), b);
  }
  iconv_close(cd);
}

TEST(CodePage, ControlBytesShowAsPictures) {
  EXPECT_EQ(CodePageToUnicode(1), U'\u263A');
  EXPECT_EQ(CodePageToUnicode(7), U'\u2022');
  EXPECT_EQ(CodePageToUnicode(8), U'\u25D8');
  EXPECT_EQ(CodePageToUnicode(10), U'\u25D9');
  EXPECT_EQ(CodePageToUnicode(13), U'\u266A');
  EXPECT_EQ(CodePageToUnicode(27), U'\u2190');
  EXPECT_EQ(CodePageToUnicode(127), U'\u2302');
  EXPECT_EQ(CodePageToUnicode('A'), U'A');
  // No byte shows as a control character.
  for (int b = 0; b < 256; ++b) {
    const char32_t c = CodePageToUnicode(static_cast<uint8_t>(b));
    EXPECT_TRUE(c >= 32 && c != 127 && (c < 0x80 || c >= 0xA0)) << b;
  }
  EXPECT_EQ(CodePageByteFor(U'\u20AC'), std::nullopt);  // no euro sign in 850
}

TEST(Charset, DecodesUtf8) {
  using S = Decoded::Status;
  struct {
    std::string bytes;
    S status;
    char32_t c;
    size_t length;
  } cases[] = {
      {"a", S::kChar, U'a', 1},
      {"\xc3\xa7", S::kChar, U'\u00E7', 2},
      {"\xe2\x94\x80x", S::kChar, U'\u2500', 3},
      {"\xf0\x9f\x98\x80", S::kChar, U'\U0001F600', 4},
      {"\xc3", S::kIncomplete, 0, 0},
      {"\xe2\x94", S::kIncomplete, 0, 0},
      {"\xc3x", S::kInvalid, 0, 1},         // no continuation
      {"\x80", S::kInvalid, 0, 1},          // a continuation cannot start
      {"\xc1\x81", S::kInvalid, 0, 1},      // overlong
      {"\xed\xa0\x80", S::kInvalid, 0, 1},  // surrogate
      {"\xff", S::kInvalid, 0, 1},
  };
  const Charset utf8 = Charset::Utf8();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Decoded d = utf8.Decode(c.bytes);
    EXPECT_EQ(d.status, c.status);
    if (c.status == S::kChar) {
      EXPECT_EQ(d.character, c.c);
    }
    EXPECT_EQ(d.length, c.length);
  }
}

TEST(GlyphTable, ConvertsToTheLocaleSet) {
  const GlyphTable utf8 = MakeGlyphTable(Charset::Utf8());
  EXPECT_EQ(utf8.bytes['A'], "A");
  EXPECT_EQ(utf8.bytes[0x80], "\xc3\x87");      // Ç
  EXPECT_EQ(utf8.bytes[0xC4], "\xe2\x94\x80");  // ─
  EXPECT_EQ(utf8.bytes[7], "\xe2\x80\xa2");     // •

  std::array<char32_t, 256> latin1;
  for (int b = 0; b < 256; ++b) latin1[b] = static_cast<char32_t>(b);
  const GlyphTable l1 = MakeGlyphTable(Charset::SingleByte(latin1));
  EXPECT_EQ(l1.bytes[0x80], "\xc7");  // Ç is 0xC7 in ISO-8859-1
  EXPECT_EQ(l1.bytes[0xC4], "?");     // no box drawing there
  EXPECT_EQ(l1.bytes[7], "?");        // never a control byte

  const GlyphTable ascii = MakeGlyphTable(Charset::Ascii());
  EXPECT_EQ(ascii.bytes['z'], "z");
  EXPECT_EQ(ascii.bytes[0x87], "?");

  // A glyph the locale gives another width makes the writer place anew.
  const GlyphTable widths =
      MakeGlyphTable(Charset::Utf8(), [](char32_t c) { return c == U'\u00AD' ? 0 : 1; });
  EXPECT_TRUE(widths.uncertain_width[0xF0]);
  EXPECT_FALSE(widths.uncertain_width['A']);
}

}  // namespace
}  // namespace platform::console
