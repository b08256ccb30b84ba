#include "platform/console/term_output.h"

namespace platform::console {

namespace {
// The lightness of a colour's three bits, by the weight each of blue, red and
// green has in what the eye sees (about 1 : 3 : 6), its bright bit a half
// step above: enough to tell which of text and background is the brighter.
int Lightness(unsigned bits, bool bright) {
  return 2 * ((bits & 1u) * 1 + ((bits >> 2) & 1u) * 3 + ((bits >> 1) & 1u) * 6) + (bright ? 1 : 0);
}
}  // namespace

MonoAttributes MonoAttributesOf(uint8_t colour) {
  constexpr unsigned kBlue = 1;
  const unsigned fg = colour & 7u;
  const unsigned bg = (colour >> 4) & 7u;
  MonoAttributes a;
  a.bold = (colour & 0x08) != 0;
  a.reverse = bg == kBlue || Lightness(bg, colour & 0x80) > Lightness(fg, colour & 0x08);
  return a;
}

void TermOutput::MouseOn(std::string& out) const { out += "\x1b[?1000h\x1b[?1006h"; }
void TermOutput::MouseOff(std::string& out) const { out += "\x1b[?1006l\x1b[?1000l"; }

void AnsiOutput::MoveTo(std::string& out, int row, int col) const {
  out += "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(col + 1) + 'H';
}

void AnsiOutput::SetColour(std::string& out, uint8_t colour) const {
  const int fg = AnsiColour(colour & 7u);
  const int bg = AnsiColour((colour >> 4) & 7u);
  out += "\x1b[0";
  if (colours_ >= 16) {
    out += ';' + std::to_string((colour & 0x08) ? 90 + fg : 30 + fg);
    out += ';' + std::to_string((colour & 0x80) ? 100 + bg : 40 + bg);
  } else {
    if (colour & 0x08) out += ";1";
    out += ';' + std::to_string(30 + fg);
    out += ';' + std::to_string(40 + bg);
  }
  out += 'm';
}

void AnsiOutput::SetCursorStyle(std::string& out, int style) const {
  out += style == 0 ? "\x1b[?25l" : "\x1b[?25h";
}

void AnsiOutput::ResetAttributes(std::string& out) const { out += "\x1b[0m"; }

bool AnsiOutput::AutowrapOff(std::string& out) const {
  out += kAutowrapOffMode;
  return true;
}

void AnsiOutput::AutowrapOn(std::string& out) const { out += kAutowrapOnMode; }

std::string AnsiOutput::description() const {
  return "built-in ANSI, " + std::to_string(colours_) + " colours";
}

}  // namespace platform::console
