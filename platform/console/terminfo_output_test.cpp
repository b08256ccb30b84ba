// The colours of a cell as real terminfo entries make them: terminals with
// colours get exactly the colour sequences, and terminals without them show
// through their attributes colours that differ, above all the error box's
// selected button against the others, and the debugger's selected line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/console/term_output.h"
#include "platform/console/terminal.h"

// <term.h> defines capability names as macros: it comes last.
#include <term.h>

namespace platform::console {
namespace {

// The colours of the box, its selected button, and the debugger's lines.
constexpr uint8_t kBox = 0x4F;       // W+/R
constexpr uint8_t kSelected = 0x1F;  // W+/B
constexpr uint8_t kNormal = 0x07;    // W/N
constexpr uint8_t kBar = 0x70;       // N/W
constexpr uint8_t kLine = 0x17;      // W/B, the selected line
constexpr uint8_t kCurrent = 0x0E;   // GR+/N

TEST(MonoAttributes, ColoursAsAttributes) {
  struct {
    uint8_t colour;
    bool bold, reverse;
  } kCases[] = {
      {kNormal, false, false}, {kBar, false, true},  {kBox, true, false},
      {kSelected, true, true}, {kLine, false, true}, {kCurrent, true, false},
      {0x00, false, false},  // N/N: nothing is brighter
      {0x1E, true, true},    // GR+/B, the current line selected
      {0x47, false, false},  // W/R: the text is the brighter
      {0x74, false, true},   // R/W
      {0x2E, true, false},   // GR+/G: yellow over green
      {0x62, false, true},   // G/GR: yellow behind green
      {0xE6, false, true},   // GR/GR*: the bright background over the same
      {0x6E, true, false},   // GR+/GR: the bright text over the same
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.colour));
    EXPECT_EQ(MonoAttributesOf(c.colour), (MonoAttributes{c.bold, c.reverse}));
  }
}

// The sequences of colour `colour` for terminal `term`; empty when this
// machine has no entry for it.
std::string Colour(const char* term, uint8_t colour) {
  const char* old = std::getenv("TERM");
  const std::string saved = old ? old : "";
  setenv("TERM", term, 1);
  std::string out;
  if (std::unique_ptr<TermOutput> output = MakeTerminfoOutput(-1)) {
    output->SetColour(out, colour);
    output.reset();
    del_curterm(set_curterm(nullptr));
  }
  if (old) {
    setenv("TERM", saved.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
  return out;
}

TEST(TerminfoColours, TerminalsWithColoursKeepTheirSequences) {
  struct {
    const char* term;
    uint8_t colour;
    const char* bytes;
  } kCases[] = {
      {"xterm", kBox, "\x1b(B\x1b[m\x1b[1m\x1b[37m\x1b[41m"},
      {"xterm", kSelected, "\x1b(B\x1b[m\x1b[1m\x1b[37m\x1b[44m"},
      {"xterm", kBar, "\x1b(B\x1b[m\x1b[30m\x1b[47m"},
      {"xterm-256color", kSelected, "\x1b(B\x1b[m\x1b[97m\x1b[44m"},
      {"linux", kSelected, "\x1b[m\x0f\x1b[1m\x1b[37m\x1b[44m"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.colour));
    EXPECT_EQ(Colour(c.term, c.colour), c.bytes);
  }
}

TEST(TerminfoColours, TerminalsWithoutColoursShowTheSelection) {
  struct {
    const char* term;
    uint8_t colour;
    const char* bytes;
  } kCases[] = {
      {"vt100", kNormal, "\x1b[m\x0f"},
      {"vt100", kBox, "\x1b[m\x0f\x1b[1m"},
      {"vt100", kSelected, "\x1b[m\x0f\x1b[1m\x1b[7m"},
      {"vt100", kBar, "\x1b[m\x0f\x1b[7m"},
      {"vt100", kLine, "\x1b[m\x0f\x1b[7m"},
      {"vt220", kBox, "\x1b[m\x1b(B\x1b[1m"},
      {"vt220", kSelected, "\x1b[m\x1b(B\x1b[1m\x1b[7m"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.colour));
    const std::string bytes = Colour(c.term, c.colour);
    if (bytes.empty()) GTEST_SKIP() << "no terminfo entry for " << c.term;
    EXPECT_EQ(bytes, c.bytes);
  }
}

}  // namespace
}  // namespace platform::console
