// The console code page and the terminal's character set.
//
// Cell bytes are bytes of the console code page: code page 850 (the OEM code
// page of Portuguese-language consoles) for 128 to 255, ASCII for 32 to 126,
// and the PC glyphs of code page 437 for the control bytes 0 to 31 and 127, so
// that every byte shows as one visible character. The terminal speaks the
// locale's character set: UTF-8, or a single-byte set such as ISO-8859-1.
// Charset converts between the two in both directions (cells out, typed
// characters in); it holds no terminal and does no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::console {

// The character a code page byte shows.
char32_t CodePageToUnicode(uint8_t byte);
// The byte 128 to 255 of the code page that shows `c`; nullopt when none does.
std::optional<uint8_t> UnicodeToCodePageHigh(char32_t c);
void AppendUtf8(char32_t c, std::string& out);

// One character decoded from the start of a byte string.
struct Decoded {
  enum class Status { kChar, kIncomplete, kInvalid };
  Status status = Status::kInvalid;
  char32_t character = 0;
  size_t length = 0;  // bytes taken (kChar), or 1 (kInvalid)
};

class Charset {
 public:
  // UTF-8.
  static Charset Utf8();
  // A single-byte set: `to_unicode[b]` is the character of byte b, or
  // kNoCharacter when the byte is none (as 128 to 255 in ASCII).
  static constexpr char32_t kNoCharacter = 0xFFFFFFFF;
  static Charset SingleByte(const std::array<char32_t, 256>& to_unicode);
  // ASCII: bytes 128 to 255 are no characters.
  static Charset Ascii();

  bool utf8() const { return utf8_; }
  // Decodes one character at the start of `bytes` (not empty).
  Decoded Decode(std::string_view bytes) const;
  // The bytes that show `c`; "?" when the set has none.
  std::string Encode(char32_t c) const;

 private:
  bool utf8_ = true;
  std::array<char32_t, 256> to_unicode_{};
};

// The bytes sent to the terminal for every cell byte, and whether the glyph
// may take other than one column (then the writer places the next cell anew).
struct GlyphTable {
  std::array<std::string, 256> bytes;
  std::array<bool, 256> uncertain_width{};
};
// `width` gives the columns a character takes (wcwidth in the real terminal);
// nullptr takes every character as one column wide.
GlyphTable MakeGlyphTable(const Charset& charset, int (*width)(char32_t) = nullptr);

// The code page byte for a character read from the terminal: ASCII as itself,
// 128 to 255 through the code page; nullopt when the code page has none.
std::optional<uint8_t> CodePageByteFor(char32_t c);

}  // namespace platform::console
