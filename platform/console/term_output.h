// The control sequences of one kind of terminal, as the screen update needs
// them. TerminfoOutput (terminal_posix.cpp) builds them from the terminal's
// terminfo description; AnsiOutput is the built-in description used when TERM
// is unset or unknown, and by the test doubles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::console {

class TermOutput {
 public:
  virtual ~TermOutput() = default;
  // Each appends its sequence to `out`.
  virtual void MoveTo(std::string& out, int row, int col) const = 0;  // from 0
  // The colour byte as the cell's colours (blue and red swapped against
  // ANSI's; bright through 16 colours where the terminal has them, else
  // bold); without colours, as MonoAttributesOf gives it.
  virtual void SetColour(std::string& out, uint8_t colour) const = 0;
  // 0 hidden, 1 normal, 2 to 4 the emphasised forms where the terminal has one.
  virtual void SetCursorStyle(std::string& out, int style) const = 0;
  virtual void ResetAttributes(std::string& out) const = 0;
  // False (and nothing appended) when the terminal cannot switch autowrap.
  virtual bool AutowrapOff(std::string& out) const = 0;
  virtual void AutowrapOn(std::string& out) const = 0;
  // Mouse reports of presses and releases in the SGR form (xterm modes 1000
  // and 1006; terminfo has no capability for them).
  virtual void MouseOn(std::string& out) const;
  virtual void MouseOff(std::string& out) const;

  // What the terminal does by itself.
  virtual bool autowrap() const = 0;          // writing the last column wraps
  virtual bool wrap_pending() const = 0;      // ... only at the next character
  virtual bool erases_in_colour() const = 0;  // scrolled-in rows take the colour
  virtual std::string description() const = 0;
};

// The standard private mode that switches autowrap (DECAWM).
inline constexpr std::string_view kAutowrapOffMode = "\x1b[?7l";
inline constexpr std::string_view kAutowrapOnMode = "\x1b[?7h";

// The built-in ANSI description: cursor addressing, 8 or 16 colours, cursor
// visibility and autowrap in their ECMA-48/DEC forms.
class AnsiOutput : public TermOutput {
 public:
  explicit AnsiOutput(int colours = 8) : colours_(colours) {}
  void MoveTo(std::string& out, int row, int col) const override;
  void SetColour(std::string& out, uint8_t colour) const override;
  void SetCursorStyle(std::string& out, int style) const override;
  void ResetAttributes(std::string& out) const override;
  bool AutowrapOff(std::string& out) const override;
  void AutowrapOn(std::string& out) const override;
  bool autowrap() const override { return true; }
  bool wrap_pending() const override { return true; }
  bool erases_in_colour() const override { return false; }
  std::string description() const override;

 private:
  int colours_;
};

// The colour byte's three colour bits in ANSI order (bit 0 red, bit 2 blue).
inline int AnsiColour(unsigned pc_bits) {
  return static_cast<int>(((pc_bits & 1u) << 2) | (pc_bits & 2u) | ((pc_bits & 4u) >> 2));
}

// How a terminal without colours shows a colour byte. A bright foreground is
// bold. Reverse video stands for a background brighter than the text (N/W,
// as on a monochrome screen) and for a blue one: blue is the background this
// system puts behind a selection (the error box's selected button, the
// debugger's selected line), which must not look like the box's red or the
// screen's black around it. Other colours differing only in a background
// darker than the text fall together: two attributes cannot tell them apart.
struct MonoAttributes {
  bool bold = false;
  bool reverse = false;
  friend bool operator==(MonoAttributes, MonoAttributes) = default;
};
MonoAttributes MonoAttributesOf(uint8_t colour);

}  // namespace platform::console
