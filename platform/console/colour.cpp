/*
 * Reads and writes colour strings. ParseColourPart folds one part, left to right, into a colour
 * byte with two states, foreground and background, switched by "/". ColourTable keeps one byte per
 * comma-separated part: Set updates entries and Text writes them back as letters.
 */
#include "platform/console/colour.h"

#include "platform/console/console.h"

namespace platform::console {
namespace {

constexpr uint8_t kForeground = 0x07;
constexpr uint8_t kBackground = 0x70;

// "W", "N", else "B", "G", "R" for the bits 1, 2 and 4, in that order.
void AppendColourLetters(uint8_t bits, std::string& out) {
  if (bits == 7) {
    out += 'W';
  } else if (bits == 0) {
    out += 'N';
  } else {
    if (bits & 1) out += 'B';
    if (bits & 2) out += 'G';
    if (bits & 4) out += 'R';
  }
}

}  // namespace

// Worked example "W+/R": W gives 7, "+" sets 0x08 for 15, "/" switches to the background, and R
// adds 4 << 4 = 0x40, giving 79.
std::optional<uint8_t> ParseColourPart(std::string_view part) {
  unsigned colour = 0;
  bool background = false;
  bool counted = false;
  auto add = [&](unsigned fg_bits) {
    colour |= background ? (fg_bits << 4) : fg_bits;
    counted = true;
  };
  for (size_t i = 0; i < part.size(); ++i) {
    const char ch = part[i];
    switch (ch) {
      case 'W': case 'w': add(7); break;
      case 'R': case 'r': add(4); break;
      case 'G': case 'g': add(2); break;
      case 'B': case 'b': add(1); break;
      case 'U': case 'u': add(1); break;
      case 'N': case 'n':
        // Only the current half's three colour bits are cleared; both bright bits stay.
        colour &= background ? ~unsigned{kBackground} : ~unsigned{kForeground};
        counted = true;
        break;
      case 'I': case 'i':
        colour = (colour & 0x88u) | 0x70u;
        counted = true;
        break;
      case 'X': case 'x':
        colour &= 0x88u;
        counted = true;
        break;
      case '+': colour |= 0x08; counted = true; break;
      case '*': colour |= 0x80; counted = true; break;
      case '/':
        if (!background) {
          background = true;
        } else {
          // A second "/" moves the background into the foreground.
          colour = (colour & ~unsigned{kForeground}) | ((colour & kBackground) >> 4);
          colour &= ~unsigned{kBackground};
        }
        break;
      default:
        if (ch >= '0' && ch <= '9') {
          unsigned n = 0;
          // The digits are read as one number, held at 255 so a long run cannot overflow. Only its
          // low four bits are used, replacing the current half and its bright bit: "15/1" gives
          // 0x0F, then 0x1F = 31.
          while (i < part.size() && part[i] >= '0' && part[i] <= '9') {
            n = n * 10 + static_cast<unsigned>(part[i] - '0');
            if (n > 255) n = 255;
            ++i;
          }
          // Steps back so the for loop's own increment lands on the character after the digits.
          --i;
          if (background) {
            colour = (colour & 0x0Fu) | ((n & 0x0Fu) << 4);
          } else {
            colour = (colour & 0xF0u) | (n & 0x0Fu);
          }
          counted = true;
        }
        break;
    }
  }
  // A lone "/" or only unknown characters leave counted false, which tells an empty part apart
  // from one that parses to black (0).
  if (!counted) return std::nullopt;
  return static_cast<uint8_t>(colour);
}

uint8_t ColorFromString(std::string_view text) {
  const size_t comma = text.find(',');
  return ParseColourPart(text.substr(0, comma)).value_or(0);
}

ColourTable::ColourTable() : entries_(5, 0) { Set(kStartColours); }

void ColourTable::Set(std::string_view text) {
  size_t index = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string_view part =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (std::optional<uint8_t> c = ParseColourPart(part)) {
      if (index >= entries_.size()) entries_.resize(index + 1, 0);
      entries_[index] = *c;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
    ++index;
  }
}

std::string ColourTable::Text() const {
  std::string out;
  // The length is checked before each entry, so the last entry written may take the text past 56.
  for (size_t i = 0; i < entries_.size() && out.size() < 56; ++i) {
    if (i > 0) out += ',';
    const uint8_t c = entries_[i];
    AppendColourLetters(c & kForeground, out);
    if (c & 0x08) out += '+';
    out += '/';
    AppendColourLetters(static_cast<uint8_t>((c & kBackground) >> 4), out);
    if (c & 0x80) out += '*';
  }
  return out;
}

}  // namespace platform::console
