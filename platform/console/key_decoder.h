// The key decoder: bytes read from the terminal, with the time they arrived,
// in; key codes and mouse events out. No I/O.
//
// It knows the CSI and SS3 forms of the special keys with xterm's modifier
// parameters, Esc + key as Alt (a lone Esc is told from Alt+key by a gap of
// 50 ms), the 8-bit meta form of Alt (a byte that cannot be a character of the
// terminal's character set), characters of the terminal's set turned back into
// their code page byte (characters the code page lacks give no key), and mouse
// reports in the SGR (1006) and X10 forms.
//
// Key codes: Enter 13, Esc 27, Tab 9, Shift+Tab 271, Right 4, Left 19,
// Alt+C 302, Alt+D 288, Ctrl+C 515, characters 32 to 255 as themselves; the
// other keys as listed below. Mouse codes are 1001 to 1012; the left button
// pressed is 1002.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/code_page.h"

namespace platform::console {

inline constexpr int64_t kKeyHome = 1;
inline constexpr int64_t kKeyPgDn = 3;
inline constexpr int64_t kKeyUp = 5;
inline constexpr int64_t kKeyEnd = 6;
inline constexpr int64_t kKeyDel = 7;
inline constexpr int64_t kKeyBackspace = 8;
inline constexpr int64_t kKeyCtrlEnter = 10;
inline constexpr int64_t kKeyPgUp = 18;
inline constexpr int64_t kKeyIns = 22;
inline constexpr int64_t kKeyDown = 24;
inline constexpr int64_t kKeyF1 = 28;
// F2 to F10 are -1 to -9, F11 -40, F12 -41; with Shift -10.., Ctrl -20..,
// Alt -30.. for F1 to F10 and -42/-43, -44/-45, -46/-47 for F11/F12.
inline constexpr int64_t kKeyF10 = -9;
inline constexpr int64_t kKeyF11 = -40;
inline constexpr int64_t kKeyF12 = -41;
inline constexpr int64_t kKeyAltEsc = 257;
inline constexpr int64_t kKeyAltBackspace = 270;
inline constexpr int64_t kKeyAltEnter = 284;
inline constexpr int64_t kKeyCtrlBase = 512;  // Ctrl+letter n (A = 1) is 512 + n

inline constexpr int64_t kMouseMove = 1001;
inline constexpr int64_t kMouseLeftUp = 1003;
inline constexpr int64_t kMouseRightDown = 1004;
inline constexpr int64_t kMouseRightUp = 1005;
inline constexpr int64_t kMouseMiddleDown = 1008;
inline constexpr int64_t kMouseMiddleUp = 1009;
inline constexpr int64_t kMouseWheelUp = 1011;
inline constexpr int64_t kMouseWheelDown = 1012;

// The event mask bit of a code: 128 for every key code; 1 (move), 2 (left
// button pressed), 4 (released), 8 (right pressed), 16 (right released),
// 32 (middle button) or 64 (wheel) for a mouse code.
int EventKind(int64_t code);

struct KeyEvent {
  int64_t code = 0;  // 0: an event that gives no key (a release, an unknown sequence)
  bool mouse = false;
  int row = 0;  // mouse position, from 0
  int col = 0;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

class KeyDecoder {
 public:
  static constexpr int64_t kEscTimeoutMs = 50;

  explicit KeyDecoder(Charset charset) : charset_(std::move(charset)) {}

  // Bytes read at `now_ms`.
  void Feed(std::string_view bytes, int64_t now_ms);
  // The next input event; nullopt while nothing is complete. A sequence cut
  // by a gap of 50 ms, or left unfinished 50 ms before now, is taken as far as
  // it goes (a lone Esc is the key Esc).
  std::optional<KeyEvent> Next(int64_t now_ms);
  bool empty() const { return bytes_.empty(); }

 private:
  std::string bytes_;
  std::vector<int64_t> times_;  // arrival of each byte
  Charset charset_;
};

}  // namespace platform::console
