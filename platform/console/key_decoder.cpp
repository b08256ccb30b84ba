#include "platform/console/key_decoder.h"

#include <algorithm>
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

// The keys of the VT220 numbers (Esc [ n ~). Past F12 they carry a Shift on
// the Linux console and in rxvt: F13 to F20 are Shift+F3 to Shift+F10.
struct NumberedKeyEntry {
  int number;
  Special key;
  bool shift;
};
constexpr NumberedKeyEntry kNumberedKeys[] = {
    {1, Special::kHome, false}, {7, Special::kHome, false}, {2, Special::kIns, false},
    {3, Special::kDel, false},  {4, Special::kEnd, false},  {8, Special::kEnd, false},
    {5, Special::kPgUp, false}, {6, Special::kPgDn, false}, {11, Special::kF1, false},
    {12, Special::kF2, false},  {13, Special::kF3, false},  {14, Special::kF4, false},
    {15, Special::kF5, false},  {17, Special::kF6, false},  {18, Special::kF7, false},
    {19, Special::kF8, false},  {20, Special::kF9, false},  {21, Special::kF10, false},
    {23, Special::kF11, false}, {24, Special::kF12, false}, {25, Special::kF3, true},
    {26, Special::kF4, true},   {28, Special::kF5, true},   {29, Special::kF6, true},
    {31, Special::kF7, true},   {32, Special::kF8, true},   {33, Special::kF9, true},
    {34, Special::kF10, true},
};

// The key of a VT220 number, adding its Shift to `mods`; kNone for a number
// that names no key.
Special NumberedKey(int number, int& mods) {
  for (const NumberedKeyEntry& e : kNumberedKeys) {
    if (e.number != number) continue;
    if (e.shift) mods |= kShift;
    return e.key;
  }
  return Special::kNone;
}

// The key capabilities of a terminfo description that the decoder takes.
struct CapabilityKey {
  const char* name;
  Special key;
};
constexpr CapabilityKey kPlainCapabilities[] = {
    {"kcuu1", Special::kUp},    {"kcud1", Special::kDown},   {"kcub1", Special::kLeft},
    {"kcuf1", Special::kRight}, {"khome", Special::kHome},   {"kend", Special::kEnd},
    {"kpp", Special::kPgUp},    {"knp", Special::kPgDn},     {"kich1", Special::kIns},
    {"kdch1", Special::kDel},   {"kcbt", Special::kBackTab},
};
// Shift held (xterm's Shift+Up and Shift+Down are the scroll keys).
constexpr CapabilityKey kShiftedCapabilities[] = {{"kri", Special::kUp}, {"kind", Special::kDown}};
// Shift held with the bare name; with xterm's modifier parameter 3 to 7 after
// it (kLFT5), the modifiers that parameter stands for.
constexpr CapabilityKey kModifiedCapabilities[] = {
    {"kUP", Special::kUp},     {"kDN", Special::kDown},  {"kLFT", Special::kLeft},
    {"kRIT", Special::kRight}, {"kHOM", Special::kHome}, {"kEND", Special::kEnd},
    {"kPRV", Special::kPgUp},  {"kNXT", Special::kPgDn}, {"kIC", Special::kIns},
    {"kDC", Special::kDel},
};
constexpr char kFirstModifierSuffix = '3';
constexpr char kLastModifierSuffix = '7';
constexpr int kFunctionCapabilities = 63;
constexpr int kFunctionKeysPerGroup = 12;  // xterm's F13 to F63: twelve per modifier set
constexpr int kFunctionKeyGroups[] = {0, kShift, kCtrl, kCtrl | kShift, kAlt, kAlt | kShift};

struct CapabilityMeaning {
  Special key = Special::kNone;
  int mods = 0;
  bool past_f12 = false;  // a function key whose modifiers are a convention
};

std::optional<CapabilityMeaning> MeaningOf(std::string_view name) {
  for (const CapabilityKey& c : kPlainCapabilities)
    if (name == c.name) return CapabilityMeaning{c.key, 0, false};
  for (const CapabilityKey& c : kShiftedCapabilities)
    if (name == c.name) return CapabilityMeaning{c.key, kShift, false};
  for (const CapabilityKey& c : kModifiedCapabilities) {
    if (name == c.name) return CapabilityMeaning{c.key, kShift, false};
    const std::string_view base = c.name;
    if (name.size() == base.size() + 1 && name.substr(0, base.size()) == base &&
        name.back() >= kFirstModifierSuffix && name.back() <= kLastModifierSuffix)
      return CapabilityMeaning{c.key, Modifiers(name.back() - '0'), false};
  }
  if (name.size() >= 3 && name.substr(0, 2) == "kf") {
    int n = 0;
    for (char ch : name.substr(2)) {
      if (ch < '0' || ch > '9') return std::nullopt;
      n = n * 10 + (ch - '0');
    }
    if (n < 1 || n > kFunctionCapabilities) return std::nullopt;
    const int group = (n - 1) / kFunctionKeysPerGroup;
    const auto key =
        static_cast<Special>(static_cast<int>(Special::kF1) + (n - 1) % kFunctionKeysPerGroup);
    return CapabilityMeaning{key, kFunctionKeyGroups[group], n > kFunctionKeysPerGroup};
  }
  return std::nullopt;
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
    const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    // Alt's letters hold with Shift or Ctrl besides, not with both.
    if (alt && !(ctrl && shift && letter)) return AltOf(b);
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
  Parser(std::string_view s, bool final, const Charset& charset,
         const std::vector<NamedKeySequence>& named)
      : s_(s), final_(final), charset_(charset), named_(named) {}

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

  // The terminal's own key sequences at `i`, with `extra` modifiers: nullopt
  // when none of them is there; otherwise the key, or nullopt inside when the
  // bytes so far begin one of them.
  std::optional<Result> Named(size_t i, int extra) const {
    const std::string_view rest = s_.substr(i);
    bool more = false;
    for (const NamedKeySequence& n : named_) {  // the longest first
      if (rest.substr(0, n.bytes.size()) == n.bytes)
        return Key(SpecialCode(static_cast<Special>(n.key), n.modifiers | extra),
                   i + n.bytes.size());
      more |= !final_ && n.bytes.size() > rest.size() && n.bytes.compare(0, rest.size(), rest) == 0;
    }
    if (more) return Result{};
    return std::nullopt;
  }

  Result Escape() {
    if (std::optional<Result> named = Named(0, 0)) return *named;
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
      if (std::optional<Result> named = Named(1, kAlt)) return *named;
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
    if (f >= 'a' && f <= 'd')  // rxvt's Ctrl+arrows
      return Key(SpecialCode(CursorKey(static_cast<uint8_t>(f - 'a' + 'A')), mods | kCtrl), length);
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
        return Key(IsFinal(f) ? kKeyUnnamed : 0, length);
    }
  }

  static bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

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
      return Key(IsFinal(f) ? kKeyUnnamed : 0, i + 2);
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
    // rxvt's Shift form of the numbered keys ends in "$", which is an
    // intermediate byte in every other sequence.
    const bool rxvt_shift = i > start && i < s_.size() && At(i) == '$';
    if (!rxvt_shift) {
      while (i < s_.size() && At(i) >= 0x20 && At(i) <= 0x2F) ++i;
      if (i >= s_.size()) {
        if (i - start > kMaxSequence) return Key(0, i);
        return std::nullopt;
      }
      if (!IsFinal(At(i))) return Key(0, i);  // broken off: drop what came
    }
    const uint8_t f = At(i);
    const size_t length = i + 1;
    std::string_view p = s_.substr(start, params_end - start);
    const bool intermediates = !rxvt_shift && params_end != i;

    bool sgr_mouse = false;
    if (!p.empty() && p[0] == '<') {
      sgr_mouse = true;
      p.remove_prefix(1);
    } else if (!p.empty() && (p[0] < '0' || p[0] > ';')) {
      return Key(0, length);  // a private report we never asked for
    }
    // A complete sequence that names nothing known is still a key, unless it
    // is a mouse report.
    const int64_t unnamed = sgr_mouse ? 0 : kKeyUnnamed;
    std::array<int, 4> n{};
    std::array<bool, 4> given{};
    size_t count = 0;
    for (char ch : p) {
      if (ch == ';') {
        if (++count >= n.size()) return Key(unnamed, length);
      } else if (ch >= '0' && ch <= '9') {
        n[count] = std::min(n[count] * 10 + (ch - '0'), 100000);
        given[count] = true;
      } else {
        return Key(unnamed, length);
      }
    }
    if (!p.empty()) ++count;
    if (intermediates) return Key(unnamed, length);

    if (sgr_mouse) {
      if ((f != 'M' && f != 'm') || count != 3) return Key(0, length);
      Result r = Mouse(n[0], f == 'm', n[1], n[2]);
      r->length = length;
      return r;
    }
    int mods = (count >= 2 ? Modifiers(n[1]) : 0) | extra;
    Special key = CursorKey(f);
    switch (f) {
      case 'Z': key = Special::kBackTab; break;
      case 'u':  // CSI code ; modifiers u
        if (!given[0]) return Key(kKeyUnnamed, length);
        return Key(CharWithModifiers(static_cast<uint32_t>(n[0]), mods), length);
      case 'a':  // rxvt's Shift+arrows
      case 'b':
      case 'c':
      case 'd':
        key = CursorKey(static_cast<uint8_t>(f - 'a' + 'A'));
        mods |= kShift;
        break;
      case '~':
        if (n[0] == 27 && count >= 3)  // xterm's modifyOtherKeys: CSI 27 ; mods ; code ~
          return Key(CharWithModifiers(static_cast<uint32_t>(n[2]), mods), length);
        key = NumberedKey(n[0], mods);
        break;
      case '$':  // rxvt's modified numbered keys: Shift, Ctrl, Ctrl+Shift
      case '^':
      case '@':
        mods |= f == '$' ? kShift : f == '^' ? kCtrl : kCtrl | kShift;
        key = NumberedKey(n[0], mods);
        break;
      default:
        break;
    }
    if (key == Special::kNone) return Key(unnamed, length);
    return Key(SpecialCode(key, mods), length);
  }

  std::string_view s_;
  bool final_;  // no byte will join the bytes in s_
  const Charset& charset_;
  const std::vector<NamedKeySequence>& named_;
};

// Whether the decoder reads `bytes` by itself as one function key (F1 is 28,
// every other function key's code is below 0).
bool ReadsAsFunctionKey(std::string_view bytes, const Charset& charset) {
  const std::vector<NamedKeySequence> none;
  Result r = Parser(bytes, true, charset, none).Parse();
  return r && !r->event.mouse && r->length == bytes.size() &&
         (r->event.code == kKeyF1 || r->event.code < 0);
}

}  // namespace

const std::vector<std::string>& KeyCapabilityNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    // The plain keys first: where a description gives a function key the
    // bytes of one of them (Shift+Tab), the plain key holds.
    for (const CapabilityKey& c : kPlainCapabilities) out.push_back(c.name);
    for (const CapabilityKey& c : kShiftedCapabilities) out.push_back(c.name);
    for (const CapabilityKey& c : kModifiedCapabilities) {
      out.push_back(c.name);
      for (char d = kFirstModifierSuffix; d <= kLastModifierSuffix; ++d)
        out.push_back(std::string(c.name) + d);
    }
    for (int n = 1; n <= kFunctionCapabilities; ++n) out.push_back("kf" + std::to_string(n));
    return out;
  }();
  return names;
}

KeyDecoder::KeyDecoder(Charset charset, const std::vector<KeyCapability>& keys)
    : charset_(std::move(charset)) {
  for (const KeyCapability& k : keys) {
    if (k.bytes.size() < 3 || static_cast<uint8_t>(k.bytes[0]) != kEsc) continue;
    std::optional<CapabilityMeaning> meaning = MeaningOf(k.name);
    if (!meaning || (meaning->past_f12 && ReadsAsFunctionKey(k.bytes, charset_))) continue;
    named_.push_back({k.bytes, static_cast<int>(meaning->key), meaning->mods});
  }
  std::stable_sort(named_.begin(), named_.end(),
                   [](const auto& a, const auto& b) { return a.bytes.size() > b.bytes.size(); });
}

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
  Result r = Parser(std::string_view(bytes_).substr(0, burst), final, charset_, named_).Parse();
  if (!r) return std::nullopt;
  const size_t length = std::max<size_t>(1, std::min(r->length, burst));
  bytes_.erase(0, length);
  times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(length));
  return r->event;
}

}  // namespace platform::console
