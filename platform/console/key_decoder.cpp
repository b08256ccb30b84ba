#include "platform/console/key_decoder.h"

#include <array>

namespace platform::console {
namespace {

constexpr uint8_t kEsc = 0x1B;

// Modifier bits, as xterm's parameter minus 1 gives them (meta counts as Alt).
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;
constexpr int kMeta = 8;

// The longest control sequence taken; anything longer is dropped as noise.
constexpr size_t kMaxSequence = 32;

// Alt+letter, A to Z: 256 + the key's scan code (Alt+C 302, Alt+D 288).
constexpr std::array<int64_t, 26> kAltLetters = {
    286, 304, 302, 288, 274, 289, 290, 291, 279, 292, 293, 294, 306,
    305, 280, 281, 272, 275, 287, 276, 278, 303, 273, 301, 277, 300,
};
constexpr int64_t kAltDigitOne = 376;  // Alt+1 .. Alt+9 are 376 .. 384, Alt+0 385
constexpr int64_t kAltTab = 421;

enum class Special {
  kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kBackTab, kNone,
};

// Codes of the keys other than the function keys: plain (also with Shift),
// with Ctrl, with Alt.
struct SpecialCodes {
  int64_t plain, ctrl, alt;
};
constexpr SpecialCodes kMoveKeys[] = {
    {kKeyUp, 397, 408},     {kKeyDown, 401, 416}, {19, 26, 411},        {4, 2, 413},
    {kKeyHome, 29, 407},    {kKeyEnd, 23, 415},   {kKeyPgUp, 31, 409},  {kKeyPgDn, 30, 417},
    {kKeyIns, 402, 418},    {kKeyDel, 403, 419},
};

int Modifiers(int parameter) { return parameter > 1 ? parameter - 1 : 0; }

// The final byte of the cursor and F1-F4 keys, the same in the SS3 form
// (Esc O A) and the CSI form with modifiers (Esc [ 1 ; 5 A); kNone otherwise.
Special CursorKey(uint8_t f) {
  switch (f) {
    case 'A': return Special::kUp;
    case 'B': return Special::kDown;
    case 'C': return Special::kRight;
    case 'D': return Special::kLeft;
    case 'H': return Special::kHome;
    case 'F': return Special::kEnd;
    case 'P': return Special::kF1;
    case 'Q': return Special::kF2;
    case 'R': return Special::kF3;
    case 'S': return Special::kF4;
    default: return Special::kNone;
  }
}

int64_t SpecialCode(Special key, int mods) {
  if (key == Special::kNone) return 0;
  if (key == Special::kBackTab) return 271;
  const bool ctrl = mods & kCtrl;
  const bool alt = mods & (kAlt | kMeta);
  const bool shift = mods & kShift;
  if (key >= Special::kF1 && key <= Special::kF12) {
    const int n = static_cast<int>(key) - static_cast<int>(Special::kF1) + 1;  // 1..12
    if (n <= 10) {
      const int64_t base = ctrl ? -20 : alt ? -30 : shift ? -10 : 0;
      if (base == 0) return n == 1 ? kKeyF1 : -(n - 1);
      return base - (n - 1);
    }
    const int64_t base = ctrl ? -44 : alt ? -46 : shift ? -42 : -40;
    return base - (n - 11);
  }
  const SpecialCodes& c = kMoveKeys[static_cast<int>(key)];
  return ctrl ? c.ctrl : alt ? c.alt : c.plain;
}

// Alt held with an ASCII byte (a control byte is Alt+Ctrl+its letter).
int64_t AltOf(uint8_t ch) {
  if (ch >= 'a' && ch <= 'z') return kAltLetters[ch - 'a'];
  if (ch >= 'A' && ch <= 'Z') return kAltLetters[ch - 'A'];
  if (ch >= '1' && ch <= '9') return kAltDigitOne + (ch - '1');
  if (ch == '0') return kAltDigitOne + 9;
  switch (ch) {
    case '\r': return kKeyAltEnter;
    case '\t': return kAltTab;
    case kEsc: return kKeyAltEsc;
    case 0x7F:
    case 0x08: return kKeyAltBackspace;
    default: break;
  }
  if (ch >= 1 && ch <= 26) return kAltLetters[ch - 1];
  return ch == 0 ? 0 : ch;
}

// A control byte typed alone.
int64_t ControlByteCode(uint8_t b) {
  switch (b) {
    case 0x08: return kKeyBackspace;
    case '\t': return 9;
    case '\n': return kKeyCtrlEnter;
    case '\r': return 13;
    case kEsc: return 27;
    default: return kKeyCtrlBase + b;  // Ctrl+C 515
  }
}

// A character with modifiers, as CSI u and xterm's modifyOtherKeys report it.
int64_t CharWithModifiers(uint32_t c, int mods) {
  const bool ctrl = mods & kCtrl;
  const bool alt = mods & (kAlt | kMeta);
  const bool shift = mods & kShift;
  if (c == '\t') return shift ? 271 : alt ? kAltTab : 9;
  if (c == '\r') return alt ? kKeyAltEnter : ctrl ? kKeyCtrlEnter : 13;
  if (c == kEsc) return alt ? kKeyAltEsc : 27;
  if (c == 0x7F || c == 0x08) return alt ? kKeyAltBackspace : kKeyBackspace;
  if (c < 128) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (alt) return AltOf(b);
    const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    if (ctrl && letter) return kKeyCtrlBase + ((b | 0x20) - 'a' + 1);
    if (ctrl && b >= '@' && b <= '_') return kKeyCtrlBase + (b - '@');
    if (shift && b >= 'a' && b <= 'z') return b - 32;
    return b < 32 ? ControlByteCode(b) : b;
  }
  return CodePageByteFor(c).value_or(0);
}

struct Parsed {
  KeyEvent event;
  size_t length;
};
using Result = std::optional<Parsed>;  // nullopt: more bytes are needed

Result Key(int64_t code, size_t length) { return Parsed{KeyEvent{code, false, 0, 0}, length}; }

Result Mouse(int button_bits, bool release, int x, int y) {
  int64_t code = 0;
  if (button_bits & 128) {
    code = 0;  // buttons 8 to 11
  } else if (button_bits & 64) {
    code = (button_bits & 3) == 0 ? kMouseWheelUp : (button_bits & 3) == 1 ? kMouseWheelDown : 0;
  } else if (button_bits & 32) {
    code = kMouseMove;
  } else {
    switch (button_bits & 3) {
      case 0: code = release ? kMouseLeftUp : 1002; break;
      case 1: code = release ? kMouseMiddleUp : kMouseMiddleDown; break;
      case 2: code = release ? kMouseRightUp : kMouseRightDown; break;
      default: code = kMouseLeftUp; break;  // X10's release of some button
    }
  }
  return Parsed{KeyEvent{code, true, y - 1, x - 1}, 0};
}

class Parser {
 public:
  Parser(std::string_view s, bool final, const Charset& charset)
      : s_(s), final_(final), charset_(charset) {}

  Result Parse() {
    const uint8_t b = At(0);
    if (b == kEsc) return Escape();
    if (b < 0x20) return Key(ControlByteCode(b), 1);
    if (b == 0x7F) return Key(kKeyBackspace, 1);
    if (b < 0x80) return Key(b, 1);
    return High(0, false);
  }

 private:
  uint8_t At(size_t i) const { return static_cast<uint8_t>(s_[i]); }

  // A byte of 128 or more at `i`: a character of the terminal's set, or the
  // 8-bit meta form of Alt.
  Result High(size_t i, bool alt) {
    const Decoded d = charset_.Decode(s_.substr(i));
    if (d.status == Decoded::Status::kIncomplete && !final_) return std::nullopt;
    if (d.status == Decoded::Status::kChar) {
      std::optional<uint8_t> byte = CodePageByteFor(d.character);
      int64_t code = 0;
      if (byte) code = alt ? AltOf(*byte) : *byte;
      return Key(code, i + d.length);
    }
    return Key(AltOf(At(i) & 0x7F), i + 1);
  }

  Result Escape() {
    if (s_.size() == 1) return final_ ? Key(27, 1) : std::nullopt;
    const uint8_t b1 = At(1);
    if (b1 == '[') {
      Result r = Csi(2, 0);
      if (r || !final_) return r;
      return Key(s_.size() == 2 ? AltOf('[') : 0, s_.size());
    }
    if (b1 == 'O') {
      if (s_.size() == 2) return final_ ? Key(AltOf('O'), 2) : std::nullopt;
      Result r = Ss3(2, 0);
      if (r || !final_) return r;
      return Key(0, s_.size());
    }
    if (b1 == kEsc) {
      // Esc Esc: Alt+Esc, or Alt with the sequence that follows.
      if (s_.size() == 2) return final_ ? Key(kKeyAltEsc, 2) : std::nullopt;
      const uint8_t b2 = At(2);
      if (b2 == '[' || b2 == 'O') {
        Result r = b2 == '[' ? Csi(3, kAlt) : Ss3(3, kAlt);
        if (r || !final_) return r;
        return Key(0, s_.size());
      }
      return Key(kKeyAltEsc, 2);
    }
    if (b1 < 0x80) return Key(AltOf(b1), 2);
    return High(1, true);
  }

  // SS3 (Esc O) at `i`: an optional modifier digit and the final byte.
  Result Ss3(size_t i, int extra) {
    int parameter = 0;
    while (i < s_.size() && At(i) >= '0' && At(i) <= '9') parameter = parameter * 10 + (At(i++) - '0');
    if (i >= s_.size()) return std::nullopt;
    const int mods = Modifiers(parameter) | extra;
    const uint8_t f = At(i);
    const size_t length = i + 1;
    if (Special key = CursorKey(f); key != Special::kNone)
      return Key(SpecialCode(key, mods), length);
    switch (f) {
      case 'M': return Key(CharWithModifiers('\r', mods), length);  // keypad Enter
      case 'j': return Key('*', length);
      case 'k': return Key('+', length);
      case 'l': return Key(',', length);
      case 'm': return Key('-', length);
      case 'n': return Key('.', length);
      case 'o': return Key('/', length);
      case 'X': return Key('=', length);
      default:
        if (f >= 'p' && f <= 'y') return Key('0' + (f - 'p'), length);
        return Key(0, length);
    }
  }

  // CSI (Esc [) at `i`.
  Result Csi(size_t i, int extra) {
    const size_t start = i;
    if (i >= s_.size()) return std::nullopt;
    if (At(i) == '[') {  // the Linux console's F1 to F5: Esc [ [ A .. E
      if (i + 1 >= s_.size()) return std::nullopt;
      const uint8_t f = At(i + 1);
      if (f >= 'A' && f <= 'E') {
        const auto key = static_cast<Special>(static_cast<int>(Special::kF1) + (f - 'A'));
        return Key(SpecialCode(key, extra), i + 2);
      }
      return Key(0, i + 2);
    }
    if (At(i) == 'M') {  // X10 mouse report: three bytes, each 32 more than its value
      if (i + 3 >= s_.size()) return std::nullopt;
      const int b = At(i + 1) - 32;
      Result r = Mouse(b, (b & 3) == 3 && !(b & 64), At(i + 2) - 32, At(i + 3) - 32);
      r->length = i + 4;
      return r;
    }
    while (i < s_.size() && At(i) >= 0x30 && At(i) <= 0x3F) ++i;
    const size_t params_end = i;
    while (i < s_.size() && At(i) >= 0x20 && At(i) <= 0x2F) ++i;
    if (i >= s_.size()) {
      if (i - start > kMaxSequence) return Key(0, i);
      return std::nullopt;
    }
    const uint8_t f = At(i);
    if (f < 0x40 || f > 0x7E) return Key(0, i);  // broken off: drop what came
    const size_t length = i + 1;
    std::string_view p = s_.substr(start, params_end - start);
    const bool intermediates = params_end != i;

    bool sgr_mouse = false;
    if (!p.empty() && p[0] == '<') {
      sgr_mouse = true;
      p.remove_prefix(1);
    } else if (!p.empty() && (p[0] < '0' || p[0] > ';')) {
      return Key(0, length);  // a private report we never asked for
    }
    std::array<int, 4> n{};
    std::array<bool, 4> given{};
    size_t count = 0;
    for (char ch : p) {
      if (ch == ';') {
        if (++count >= n.size()) return Key(0, length);
      } else if (ch >= '0' && ch <= '9') {
        n[count] = std::min(n[count] * 10 + (ch - '0'), 100000);
        given[count] = true;
      } else {
        return Key(0, length);
      }
    }
    if (!p.empty()) ++count;
    if (intermediates) return Key(0, length);

    if (sgr_mouse) {
      if ((f != 'M' && f != 'm') || count != 3) return Key(0, length);
      Result r = Mouse(n[0], f == 'm', n[1], n[2]);
      r->length = length;
      return r;
    }
    const int mods = (count >= 2 ? Modifiers(n[1]) : 0) | extra;
    Special key = CursorKey(f);
    switch (f) {
      case 'Z': key = Special::kBackTab; break;
      case 'u':  // CSI code ; modifiers u
        if (!given[0]) return Key(0, length);
        return Key(CharWithModifiers(static_cast<uint32_t>(n[0]), mods), length);
      case '~':
        if (n[0] == 27 && count >= 3)  // xterm's modifyOtherKeys: CSI 27 ; mods ; code ~
          return Key(CharWithModifiers(static_cast<uint32_t>(n[2]), mods), length);
        switch (n[0]) {
          case 1: case 7: key = Special::kHome; break;
          case 2: key = Special::kIns; break;
          case 3: key = Special::kDel; break;
          case 4: case 8: key = Special::kEnd; break;
          case 5: key = Special::kPgUp; break;
          case 6: key = Special::kPgDn; break;
          case 11: key = Special::kF1; break;
          case 12: key = Special::kF2; break;
          case 13: key = Special::kF3; break;
          case 14: key = Special::kF4; break;
          case 15: key = Special::kF5; break;
          case 17: key = Special::kF6; break;
          case 18: key = Special::kF7; break;
          case 19: key = Special::kF8; break;
          case 20: key = Special::kF9; break;
          case 21: key = Special::kF10; break;
          case 23: key = Special::kF11; break;
          case 24: key = Special::kF12; break;
          default: break;
        }
        break;
      default:
        break;
    }
    return Key(SpecialCode(key, mods), length);
  }

  std::string_view s_;
  bool final_;  // no byte will join the bytes in s_
  const Charset& charset_;
};

}  // namespace

int EventKind(int64_t code) {
  switch (code) {
    case kMouseMove: return 1;
    case 1002: case 1006: return 2;
    case kMouseLeftUp: return 4;
    case kMouseRightDown: case 1007: return 8;
    case kMouseRightUp: return 16;
    case kMouseMiddleDown: case kMouseMiddleUp: case 1010: return 32;
    case kMouseWheelUp: case kMouseWheelDown: return 64;
    default: return 128;
  }
}

void KeyDecoder::Feed(std::string_view bytes, int64_t now_ms) {
  bytes_.append(bytes);
  times_.insert(times_.end(), bytes.size(), now_ms);
}

std::optional<KeyEvent> KeyDecoder::Next(int64_t now_ms) {
  if (bytes_.empty()) return std::nullopt;
  // A gap of 50 ms ends what a sequence can take in.
  size_t burst = 1;
  while (burst < bytes_.size() && times_[burst] - times_[burst - 1] < kEscTimeoutMs) ++burst;
  const bool final = burst < bytes_.size() || now_ms - times_[burst - 1] >= kEscTimeoutMs;
  Result r = Parser(std::string_view(bytes_).substr(0, burst), final, charset_).Parse();
  if (!r) return std::nullopt;
  const size_t length = std::max<size_t>(1, std::min(r->length, burst));
  bytes_.erase(0, length);
  times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(length));
  return r->event;
}

}  // namespace platform::console
