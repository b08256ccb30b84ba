// The key decoder: bytes read from the terminal, with the time each arrived,
// in; key codes and mouse events out. No I/O. Every key press gives one code
// other than 0; what no key press sends gives 0.
//
// It knows the CSI and SS3 forms of the special keys with xterm's modifier
// parameters, the VT220 numbers past F12 (the Linux console's and rxvt's
// Shift+F3 to Shift+F10) and rxvt's modified forms, kitty's CSI u form with
// its event types (a release gives 0) and alternate keys, Esc + key as Alt (a
// lone Esc is told from Alt+key by a gap of 50 ms between the arrivals), the
// 8-bit meta form of Alt (a byte that cannot be a character of the terminal's
// character set), and characters of the terminal's set turned back into their
// code page byte; a character the code page lacks gives "?" (63), as a
// console shows it. In UTF-8 a lead byte waits up to a second for its
// continuation bytes, so that one character is never read as Alt+key.
// Besides, it takes the key sequences that the terminal's own description
// names (KeyCapabilityNames); they come before its own reading. A complete
// CSI or SS3 sequence that names no key it knows is still a key press,
// kKeyUnnamed.
//
// Events that are no key press give 0, each taken whole: replies and reports
// (a private marker such as "?", the cursor position, device status, window
// reports, focus, a mode's report, the markers around pasted text, a control
// string Esc P/]/X/^/_ ... up to its terminator), the keypad's 5 with NumLock
// off, and sequences broken off. Mouse reports in the SGR (1006), urxvt
// (1015) and X10 forms give mouse codes.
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
inline constexpr int64_t kKeyCtrlAltSpace = 258;  // Esc NUL
inline constexpr int64_t kKeyAltBackspace = 270;
inline constexpr int64_t kKeyAltEnter = 284;
// Ctrl+letter n (A = 1) is 512 + n. Where the terminal reports the modifiers
// (CSI u, modifyOtherKeys), a letter with Ctrl and Shift both held besides Alt
// is not Alt's key (Alt+C would cancel, Alt+D call the debugger) but gives the
// code of Ctrl+letter.
inline constexpr int64_t kKeyCtrlBase = 512;
inline constexpr int64_t kKeyUnnamed = 511;  // a special key the decoder cannot name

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

// A key capability of the terminal's description: its terminfo name ("kf13",
// "kLFT5") and the bytes the terminal sends for the key.
struct KeyCapability {
  std::string name;
  std::string bytes;
};

// The key capabilities the decoder takes, in this order: the cursor and
// editing keys (kcuu1, khome, kdch1, knp, ...) and kcbt (Shift+Tab), their
// shifted forms (kLFT, kHOM, kri, ...) and the extended names of their
// modified forms (kUP, kDN and kLFT3 to kPRV7: 3 Alt, 4 Shift+Alt, 5 Ctrl,
// 6 Ctrl+Shift, 7 Ctrl+Alt), then the function keys kf1 to kf63.
const std::vector<std::string>& KeyCapabilityNames();

// A key sequence of the terminal's own description, as the decoder keeps it.
struct NamedKeySequence {
  std::string bytes;
  int key = 0;  // which special key, in the decoder's own numbering
  int modifiers = 0;
};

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
  // How long a UTF-8 lead byte waits for its continuation bytes.
  static constexpr int64_t kCharacterTimeoutMs = 1000;

  // `keys`: what the terminal's description names, in the order of
  // KeyCapabilityNames (of two with the same bytes the first holds). A
  // capability that does not begin with Esc, or is Esc with a letter or digit,
  // is passed over (it would take Esc or Alt+key away); Esc Tab (the Linux
  // console's Shift+Tab) is taken. Which modifiers a
  // function key past F12 stands for is a convention: where the decoder reads
  // its bytes as a function key by itself (the Linux console's and rxvt's F13
  // = Shift+F3, xterm's modifier forms), that reading holds; the others take
  // xterm's numbering: F13 to F24 with Shift, then Ctrl, Ctrl+Shift, Alt and
  // Alt+Shift, twelve each.
  explicit KeyDecoder(Charset charset, const std::vector<KeyCapability>& keys = {});

  // Bytes that arrived at `at_ms`.
  void Feed(std::string_view bytes, int64_t at_ms);
  // The next input event; nullopt while nothing is complete. A sequence cut
  // by a gap of 50 ms between two arrivals, or left unfinished 50 ms before
  // now, is taken as far as it goes (a lone Esc is the key Esc); for the
  // continuation bytes of a UTF-8 character the gap is a second.
  std::optional<KeyEvent> Next(int64_t now_ms);
  bool empty() const { return head_ == bytes_.size(); }
  // The bytes waiting to be taken.
  size_t size() const { return bytes_.size() - head_; }

 private:
  // The bytes of a burst that a first look takes in.
  static constexpr size_t kFirstLook = 64;

  bool ContinuesCharacter(size_t i) const;
  bool EndsInsideCharacter(size_t end) const;

  std::vector<NamedKeySequence> named_;  // the longest first
  std::string bytes_;                    // from head_ on: not taken yet
  std::vector<int64_t> times_;           // arrival of each byte
  size_t head_ = 0;
  Charset charset_;
};

}  // namespace platform::console
