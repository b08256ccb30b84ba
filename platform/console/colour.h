// Colour strings and the colour table.
//
// A colour byte: bits 0-2 the foreground (1 blue, 2 green, 4 red), bit 3 a
// bright foreground, bits 4-6 the background (16 blue, 32 green, 64 red), bit 7
// a bright background. A colour string is comma-separated parts, one colour
// each, read left to right: letters W R G B N, "+" and "*", the foreground up
// to the first "/", the background after it ("W+/R" is 79).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::console {

// One part of a colour string; nullopt when nothing in it counts.
//
// Beyond the letters W R G B N and the marks + * /, a part may give a colour
// by number (0 to 255, "15/1"), "U" (underline, shown as blue), "I" (inverse:
// black on white) and "X" (blank: black on black); any other character is
// passed over.
std::optional<uint8_t> ParseColourPart(std::string_view part);

// The colour table: one entry per part of the setting COLOR, at least five.
class ColourTable {
 public:
  static constexpr std::string_view kStartColours = "W/N,N/W,N/N,N/N,N/W";
  ColourTable();

  // Each part of `text` sets the entry at its position; a part in which
  // nothing counts leaves its entry; parts beyond the table add entries.
  void Set(std::string_view text);
  // The colour text (what reading COLOR gives): entries written back as a
  // colour string, separated by ",", while the text is shorter than 56.
  std::string Text() const;

  uint8_t standard() const { return entries_[0]; }
  uint8_t entry(size_t i) const { return entries_[i]; }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<uint8_t> entries_;
};

}  // namespace platform::console
