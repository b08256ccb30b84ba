/*
 * Converts between the console code page, where every byte 0 to 255 shows as one visible
 * character, and the terminal's character set. CodePageToUnicode gives a cell byte's character,
 * and Charset::Encode turns that character into terminal bytes. MakeGlyphTable runs all 256 bytes
 * through both once, so drawing becomes a table lookup. In the other direction, Charset::Decode
 * takes one character off terminal input and CodePageByteFor maps it back to a cell byte.
 */
#include "platform/console/code_page.h"

namespace platform::console {
namespace {

// Code page 437's pictures of the control bytes 0 to 31 (0 shows as a blank).
constexpr char32_t kLowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 0x08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 0x18
};
constexpr char32_t kDeleteGlyph = 0x2302;  // byte 127, a house

// Code page 850, bytes 128 to 255.
constexpr char32_t kHighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // 0xB0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // 0xC8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // 0xD0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // 0xD8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // 0xE0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // 0xE8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // 0xF0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Four ranges: 0 to 31 and 127 map to pictures, 32 to 126 map to themselves, and 128 to 255 index
// kHighHalf from 0, so byte 0x80 reads entry 0.
char32_t CodePageToUnicode(uint8_t byte) {
  if (byte < 32) return kLowGlyphs[byte];
  if (byte == 127) return kDeleteGlyph;
  if (byte < 128) return byte;
  return kHighHalf[byte - 128];
}

// Linear search of the 128 upper-half entries; the result is 128 plus the index of the first
// match. Characters below 128 are rejected at once, so ASCII never maps into the upper half.
std::optional<uint8_t> UnicodeToCodePageHigh(char32_t c) {
  if (c < 128) return std::nullopt;
  for (int i = 0; i < 128; ++i)
    if (kHighHalf[i] == c) return static_cast<uint8_t>(128 + i);
  return std::nullopt;
}

std::optional<uint8_t> CodePageByteFor(char32_t c) {
  // Every character below 128 maps to itself, control characters included, so a typed control byte
  // stays a control byte rather than becoming its picture.
  if (c < 128) return static_cast<uint8_t>(c);
  return UnicodeToCodePageHigh(c);
}

// Lead byte carries the high bits and each following byte six more. For U+00E7, which is below
// 0x800: 0xC0 | (0xE7 >> 6) = 0xC3, then 0x80 | (0xE7 & 0x3F) = 0xA7.
void AppendUtf8(char32_t c, std::string& out) {
  auto put = [&out](unsigned v) { out.push_back(static_cast<char>(v)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

Charset Charset::Utf8() { return Charset(); }

Charset Charset::SingleByte(const std::array<char32_t, 256>& to_unicode) {
  Charset c;
  c.utf8_ = false;
  c.to_unicode_ = to_unicode;
  return c;
}

Charset Charset::Ascii() {
  std::array<char32_t, 256> t;
  for (int b = 0; b < 256; ++b) t[b] = b < 128 ? static_cast<char32_t>(b) : kNoCharacter;
  return SingleByte(t);
}

Decoded Charset::Decode(std::string_view bytes) const {
  const uint8_t b0 = static_cast<uint8_t>(bytes[0]);
  if (!utf8_) {
    char32_t c = to_unicode_[b0];
    if (c == kNoCharacter) return {Decoded::Status::kInvalid, 0, 1};
    return {Decoded::Status::kChar, c, 1};
  }
  if (b0 < 0x80) return {Decoded::Status::kChar, b0, 1};
  size_t need;
  char32_t c;
  char32_t min;
  // The lead byte fixes the length, keeps its payload bits and sets the least value that length
  // may hold; 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {Decoded::Status::kInvalid, 0, 1};  // cannot start a character
  }
  // Each continuation adds six bits: for E2 94 80, c goes 2, (2 << 6) | 0x14 = 0x94, then (0x94 <<
  // 6) | 0 = 0x2500. Running out of bytes gives kIncomplete with length 0, so the caller keeps the
  // bytes and waits for more.
  for (size_t i = 1; i < need; ++i) {
    if (i >= bytes.size()) return {Decoded::Status::kIncomplete, 0, 0};
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (!IsContinuation(b)) return {Decoded::Status::kInvalid, 0, 1};
    c = (c << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 yields 0, below min), values past U+10FFFF and surrogates; an
  // invalid result always has length 1, so the caller skips one byte and tries again.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    return {Decoded::Status::kInvalid, 0, 1};
  return {Decoded::Status::kChar, c, need};
}

std::string Charset::Encode(char32_t c) const {
  std::string out;
  if (utf8_) {
    AppendUtf8(c, out);
    return out;
  }
  for (int b = 0; b < 256; ++b) {
    if (to_unicode_[b] == c) {
      out.push_back(static_cast<char>(b));
      return out;
    }
  }
  return "?";
}

GlyphTable MakeGlyphTable(const Charset& charset, int (*width)(char32_t)) {
  GlyphTable t;
  for (int b = 0; b < 256; ++b) {
    const char32_t c = CodePageToUnicode(static_cast<uint8_t>(b));
    std::string bytes = charset.Encode(c);
    // Never send a control byte: a character the set cannot show as a
    // picture becomes "?".
    if (bytes.size() == 1) {
      // Only one-byte results are checked, because a multi-byte UTF-8 form always starts at 0xC0
      // or above.
      const uint8_t out = static_cast<uint8_t>(bytes[0]);
      if (out < 32 || out == 127) bytes = "?";
    }
    t.bytes[b] = bytes;
    // A width counts as uncertain only when a width function is given, the glyph is not "?", and
    // the function says other than 1; for example, a width of 0 for U+00AD marks the byte showing
    // that character.
    t.uncertain_width[b] = width != nullptr && bytes != "?" && width(c) != 1;
  }
  return t;
}

}  // namespace platform::console
