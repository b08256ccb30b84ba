#include "platform/console/term_output.h"

namespace platform::console {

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
