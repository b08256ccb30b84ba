#include "platform/console/key_decoder.h"

#include <algorithm>
#include <array>
#include <cctype>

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
// The longest control string (a reply to a query) taken as one.
constexpr size_t kMaxControlString = 4096;

// What a character the code page cannot show gives, as a console shows it.
constexpr int64_t kSubstitute = '?';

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
  return ch == 0 ? kKeyCtrlAltSpace : ch;  // Esc NUL: Ctrl+Alt+Space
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
  if (c == ' ' && ctrl) return alt ? kKeyCtrlAltSpace : kKeyCtrlBase;  // as NUL and Esc NUL give them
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
  return CodePageByteFor(c).value_or(kSubstitute);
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

// X10 and urxvt (1015) mouse reports give the buttons 32 more than their bits,
// and a release as button 3.
Result OffsetMouse(int encoded_buttons, int x, int y, size_t length) {
  const int b = encoded_buttons - 32;
  Result r = Mouse(b, (b & 3) == 3 && !(b & 64), x, y);
  r->length = length;
  return r;
}

// The parts of a control sequence after Esc [: a private marker, up to four
// parameters of up to three parts each ("99:67;3:1" is two parameters of two
// parts), intermediate bytes and the final byte.
struct ControlSequence {
  static constexpr size_t kMaxParameters = 4;
  static constexpr size_t kMaxParts = 3;
  uint8_t marker = 0;  // '<', '=', '>' or '?'
  std::array<std::array<int, kMaxParts>, kMaxParameters> values{};
  std::array<std::array<bool, kMaxParts>, kMaxParameters> given{};
  size_t count = 0;
  bool overflow = false;      // more parameters or parts than kept, or a byte that is none
  uint8_t intermediate = 0;   // the last intermediate byte, 0 for none
  uint8_t final = 0;
  size_t length = 0;  // from the start of the input, with the final byte

  int Value(size_t i, size_t part = 0) const { return i < count ? values[i][part] : 0; }
  bool Given(size_t i, size_t part = 0) const { return i < count && given[i][part]; }
  // The modifier parameter (the second) as modifier bits.
  int Modifiers() const { return ::platform::console::Modifiers(Value(1)); }
  // kitty's event type, the second part of the modifiers: 1 press, 2 repeat, 3 release.
  bool Release() const { return Given(1, 1) && Value(1, 1) == 3; }
};

// Replies and reports of the terminal, which no key press sends: the cursor
// position (CSI row ; col R, where F3 with modifiers is CSI 1 ; m R), device
// status (CSI n), window reports (CSI t), focus in and out (CSI I, CSI O), the
// markers around pasted text (CSI 200~, CSI 201~) and a mode's report (CSI $y).
bool IsReport(const ControlSequence& seq) {
  if (seq.intermediate == '$' && seq.final == 'y') return true;
  if (seq.intermediate != 0) return false;
  switch (seq.final) {
    case 'R': return seq.count >= 2 && seq.Value(0) != 1;
    case 'n':
    case 't': return true;
    case 'I':
    case 'O': return seq.count == 0;
    case '~': return seq.Value(0) == 200 || seq.Value(0) == 201;
    default: return false;
  }
}

// kitty's codes for the keys that have no character of their own, from 57344
// on; nullopt for any other code.
std::optional<int64_t> FunctionalKey(uint32_t code, int mods) {
  constexpr uint32_t kFirst = 57344;
  constexpr uint32_t kLast = 63743;
  constexpr uint32_t kKeypadZero = 57399;  // 0-9 . / * - + Enter = , in this order
  constexpr char kKeypadCharacters[] = "0123456789./*-+\r=,";
  constexpr uint32_t kKeypadLeft = 57417;  // then Right Up Down PgUp PgDn Home End Ins Del
  constexpr Special kKeypadMoves[] = {Special::kLeft, Special::kRight, Special::kUp,
                                      Special::kDown, Special::kPgUp,  Special::kPgDn,
                                      Special::kHome, Special::kEnd,   Special::kIns,
                                      Special::kDel};
  constexpr uint32_t kF13 = 57376;
  constexpr uint32_t kF35 = 57398;
  if (code < kFirst || code > kLast) return std::nullopt;
  if (code >= kKeypadZero && code < kKeypadZero + sizeof kKeypadCharacters - 1)
    return CharWithModifiers(static_cast<uint8_t>(kKeypadCharacters[code - kKeypadZero]), mods);
  if (code >= kKeypadLeft && code < kKeypadLeft + std::size(kKeypadMoves))
    return SpecialCode(kKeypadMoves[code - kKeypadLeft], mods);
  if (code >= kF13 && code <= kF35) return kKeyUnnamed;
  return 0;  // a lock or modifier key alone, a media key, the keypad's 5, ...
}

// CSI code[:shifted[:base]] ; modifiers[:event] u, kitty's form and xterm's
// formatOtherKeys. Bit 8 of the modifiers is Super (kitty) or Meta (xterm),
// neither of them Alt; the higher bits are other modifiers and the locks.
int64_t CsiUKey(const ControlSequence& seq, int extra) {
  if (!seq.Given(0)) return kKeyUnnamed;
  const int mods = (seq.Modifiers() & (kShift | kAlt | kCtrl)) | extra;
  uint32_t code = static_cast<uint32_t>(seq.Value(0));
  // With Alt or Ctrl the key's place on the base layout names the letter (the
  // key of C is Alt+C in any layout); with Shift alone the shifted character.
  if ((mods & (kAlt | kCtrl)) && seq.Given(0, 2))
    code = static_cast<uint32_t>(seq.Value(0, 2));
  else if ((mods & kShift) && seq.Given(0, 1))
    code = static_cast<uint32_t>(seq.Value(0, 1));
  if (std::optional<int64_t> functional = FunctionalKey(code, mods)) return *functional;
  return CharWithModifiers(code, mods);
}

// The key of a complete control sequence that is no report.
int64_t CsiKey(const ControlSequence& seq, int extra) {
  int mods = seq.Modifiers() | extra;
  Special key = CursorKey(seq.final);
  switch (seq.final) {
    case 'E':  // the keypad's 5 with NumLock off: a key that reports no character
    case 'G': return 0;
    case 'Z': key = Special::kBackTab; break;
    case 'u': return CsiUKey(seq, extra);
    case 'a':  // rxvt's Shift+arrows
    case 'b':
    case 'c':
    case 'd':
      key = CursorKey(static_cast<uint8_t>(seq.final - 'a' + 'A'));
      mods |= kShift;
      break;
    case '~':
      if (seq.Value(0) == 27 && seq.count >= 3)  // xterm's modifyOtherKeys: CSI 27 ; mods ; code ~
        return CharWithModifiers(static_cast<uint32_t>(seq.Value(2)), mods);
      key = NumberedKey(seq.Value(0), mods);
      break;
    case '$':  // rxvt's modified numbered keys: Shift, Ctrl, Ctrl+Shift
    case '^':
    case '@':
      mods |= seq.final == '$' ? kShift : seq.final == '^' ? kCtrl : kCtrl | kShift;
      key = NumberedKey(seq.Value(0), mods);
      break;
    default:
      break;
  }
  // A complete sequence that names nothing known is still a key.
  if (key == Special::kNone) return kKeyUnnamed;
  return SpecialCode(key, mods);
}

bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }
// The bytes that `lead` takes by its form: also the lead of an overlong form
// (C0, C1) or of a form past U+10FFFF (F5 to F7) takes its continuation bytes,
// so that the whole is one key (the character the code page cannot show) and
// its continuation bytes are not read as 8-bit meta keys of their own. 0 for a
// byte that begins no form.
size_t Utf8Length(uint8_t lead) {
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 0;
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
    if (charset_.utf8()) return Utf8(i, alt);
    const Decoded d = charset_.Decode(s_.substr(i));
    if (d.status == Decoded::Status::kChar) return Key(CharacterCode(d.character, alt), i + 1);
    return Key(Meta(At(i)), i + 1);
  }

  // In UTF-8 a lead byte with all its continuation bytes is a character (or,
  // in a form that stands for none, the character the code page cannot
  // show); a lead byte that none follows, and a byte that cannot begin a
  // character (a continuation byte without its lead: 0x83 is Alt+Ctrl+C), are
  // 8-bit meta; a character cut after some of its continuation bytes is a
  // character the code page cannot show.
  Result Utf8(size_t i, bool alt) {
    const size_t need = Utf8Length(At(i));
    if (need == 0) return Key(Meta(At(i)), i + 1);
    size_t have = 1;
    while (have < need && i + have < s_.size() && IsContinuation(At(i + have))) ++have;
    const bool cut = have < need && i + have < s_.size();  // another byte came in its place
    if (have < need && !cut && !final_) return std::nullopt;
    if (have == 1) return Key(Meta(At(i)), i + 1);
    if (have < need) return Key(kSubstitute, i + have);
    const Decoded d = charset_.Decode(s_.substr(i, need));
    if (d.status != Decoded::Status::kChar) return Key(kSubstitute, i + need);  // overlong, surrogate
    return Key(CharacterCode(d.character, alt), i + need);
  }

  static int64_t CharacterCode(char32_t c, bool alt) {
    std::optional<uint8_t> byte = CodePageByteFor(c);
    if (!byte) return kSubstitute;
    return alt ? AltOf(*byte) : *byte;
  }

  // The 8-bit meta form: Alt with the byte's low seven bits. Meta with NUL
  // is read as the lone byte it is, a character the code page cannot show.
  static int64_t Meta(uint8_t b) { return b == 0x80 ? kSubstitute : AltOf(b & 0x7F); }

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
    switch (b1) {
      case '[': {
        Result r = Csi(2, 0);
        if (r || !final_) return r;
        return Key(s_.size() == 2 ? AltOf('[') : 0, s_.size());
      }
      case 'O': {
        if (s_.size() == 2) return final_ ? Key(AltOf('O'), 2) : std::nullopt;
        Result r = Ss3(2, 0);
        if (r || !final_) return r;
        return Key(0, s_.size());
      }
      case kEsc: return AltEscape();
      case 'P':  // DCS
      case ']':  // OSC
      case 'X':  // SOS
      case '^':  // PM
      case '_':  // APC
        if (std::optional<Result> reply = ControlString(2, b1 == ']')) return *reply;
        break;
      default: break;
    }
    if (b1 < 0x80) return Key(AltOf(b1), 2);
    return High(1, true);
  }

  // Esc Esc: Alt+Esc, or Alt with the sequence that follows.
  Result AltEscape() {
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

  // A control string from `i` to its terminator, Esc \ (or BEL after an
  // OSC): a reply, taken whole as one event that is no key. nullopt when the
  // bytes that came with the introducer hold no terminator (or an Esc that
  // begins none): the introducer was then Alt with its key.
  std::optional<Result> ControlString(size_t i, bool bel_ends) const {
    for (; i < s_.size() && i < kMaxControlString; ++i) {
      const uint8_t b = At(i);
      if (bel_ends && b == 0x07) return Key(0, i + 1);
      if (b != kEsc) continue;
      if (i + 1 == s_.size()) break;
      if (At(i + 1) == '\\') return Key(0, i + 2);
      return std::nullopt;
    }
    if (final_ || i >= kMaxControlString) return std::nullopt;
    return Result{};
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
      case 'E': return Key(0, length);  // the keypad's 5 with NumLock off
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

  // CSI (Esc [) at `i`.
  Result Csi(size_t i, int extra) {
    if (i >= s_.size()) return std::nullopt;
    if (At(i) == '[') return LinuxFunctionKey(i + 1, extra);
    if (At(i) == 'M') {  // X10 mouse report: three bytes, each 32 more than its value
      if (i + 3 >= s_.size()) return std::nullopt;
      return OffsetMouse(At(i + 1), At(i + 2) - 32, At(i + 3) - 32, i + 4);
    }
    ControlSequence seq;
    switch (Scan(i, seq)) {
      case ScanResult::kMore: return std::nullopt;
      case ScanResult::kBroken: return Key(0, seq.length);  // drop what came
      case ScanResult::kComplete: break;
    }
    if (seq.marker == '<') return SgrMouse(seq);
    if (seq.marker == 0 && seq.intermediate == 0 && seq.final == 'M' && seq.count == 3)
      return OffsetMouse(seq.Value(0), seq.Value(1), seq.Value(2), seq.length);  // urxvt's form
    // A private marker: a reply we never asked for.
    if (seq.marker != 0 || IsReport(seq) || seq.Release()) return Key(0, seq.length);
    if (seq.overflow || seq.intermediate != 0) return Key(kKeyUnnamed, seq.length);
    return Key(CsiKey(seq, extra), seq.length);
  }

  // The Linux console's F1 to F5: Esc [ [ A .. E; `i` at the letter.
  Result LinuxFunctionKey(size_t i, int extra) {
    if (i >= s_.size()) return std::nullopt;
    const uint8_t f = At(i);
    if (f >= 'A' && f <= 'E') {
      const auto key = static_cast<Special>(static_cast<int>(Special::kF1) + (f - 'A'));
      return Key(SpecialCode(key, extra), i + 1);
    }
    return Key(IsFinal(f) ? kKeyUnnamed : 0, i + 1);
  }

  Result SgrMouse(const ControlSequence& seq) {
    if ((seq.final != 'M' && seq.final != 'm') || seq.count != 3) return Key(0, seq.length);
    Result r = Mouse(seq.Value(0), seq.final == 'm', seq.Value(1), seq.Value(2));
    r->length = seq.length;
    return r;
  }

  enum class ScanResult { kComplete, kMore, kBroken };

  // Reads the control sequence that begins at `i` (after Esc [) into `seq`.
  ScanResult Scan(size_t i, ControlSequence& seq) const {
    const size_t start = i;
    if (i < s_.size() && At(i) >= 0x3C && At(i) <= 0x3F) seq.marker = At(i++);
    size_t part = 0;
    for (; i < s_.size() && At(i) >= 0x30 && At(i) <= 0x3F; ++i) {
      const uint8_t b = At(i);
      if (seq.count == 0) seq.count = 1;
      if (b == ';') {
        ++seq.count;
        part = 0;
      } else if (b == ':') {
        ++part;
      } else if (b > '9') {
        seq.overflow = true;  // a marker inside the parameters
      } else if (seq.count <= ControlSequence::kMaxParameters && part < ControlSequence::kMaxParts) {
        int& v = seq.values[seq.count - 1][part];
        v = std::min(v * 10 + (b - '0'), 100000);
        seq.given[seq.count - 1][part] = true;
      }
      if (seq.count > ControlSequence::kMaxParameters || part >= ControlSequence::kMaxParts)
        seq.overflow = true;
    }
    seq.count = std::min(seq.count, ControlSequence::kMaxParameters);
    // rxvt's Shift form of the numbered keys ends in "$" after one number:
    // in every other sequence it is an intermediate byte.
    if (i < s_.size() && At(i) == '$' && seq.marker == 0 && seq.count == 1 && !seq.overflow &&
        part == 0 && i > start) {
      seq.final = '$';
      seq.length = i + 1;
      return ScanResult::kComplete;
    }
    for (; i < s_.size() && At(i) >= 0x20 && At(i) <= 0x2F; ++i) seq.intermediate = At(i);
    if (i >= s_.size()) {
      seq.length = i;
      return i - start > kMaxSequence ? ScanResult::kBroken : ScanResult::kMore;
    }
    if (!IsFinal(At(i))) {
      seq.length = i;
      return ScanResult::kBroken;
    }
    seq.final = At(i);
    seq.length = i + 1;
    return ScanResult::kComplete;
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

// A capability must begin with Esc, and two bytes of it must not be Esc with
// a letter or digit: that is Alt's key, which the cancel and the debugger need.
bool TakesCapability(std::string_view bytes) {
  if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != kEsc) return false;
  return bytes.size() > 2 || !std::isalnum(static_cast<unsigned char>(bytes[1]));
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
    if (!TakesCapability(k.bytes)) continue;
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

void KeyDecoder::Feed(std::string_view bytes, int64_t at_ms) {
  // What was taken goes once it is the larger part, so that taking a key
  // never moves all that still waits.
  if (head_ > 0 && head_ >= bytes_.size() - head_) {
    bytes_.erase(0, head_);
    times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  bytes_.append(bytes);
  times_.insert(times_.end(), bytes.size(), at_ms);
}

// Whether the byte at `i` is a continuation byte that the UTF-8 character
// begun before it still needs.
bool KeyDecoder::ContinuesCharacter(size_t i) const {
  if (!charset_.utf8() || i >= bytes_.size() || !IsContinuation(static_cast<uint8_t>(bytes_[i])))
    return false;
  size_t lead = i;
  while (lead > head_ && i - lead < 3 && IsContinuation(static_cast<uint8_t>(bytes_[lead - 1])))
    --lead;
  if (lead == head_) return false;
  return i - (lead - 1) < Utf8Length(static_cast<uint8_t>(bytes_[lead - 1]));
}

// Whether the UTF-8 character begun last in the bytes before `end` lacks
// continuation bytes.
bool KeyDecoder::EndsInsideCharacter(size_t end) const {
  if (!charset_.utf8()) return false;
  size_t lead = end;
  while (lead > head_ && end - lead < 4) {
    const auto b = static_cast<uint8_t>(bytes_[--lead]);
    if (!IsContinuation(b)) return end - lead < Utf8Length(b);
  }
  return false;
}

std::optional<KeyEvent> KeyDecoder::Next(int64_t now_ms) {
  const size_t size = bytes_.size();
  if (head_ == size) return std::nullopt;
  // A gap of 50 ms ends what a sequence can take in, except that a UTF-8
  // character waits longer for its continuation bytes (a slow link may part
  // them). The bytes of one burst are looked at only as far as an event
  // needs: a look of a few bytes first, twice as many while the event goes on
  // past them, so that a key costs the same however much is waiting behind
  // it.
  size_t burst = head_ + 1;  // the end of the bytes looked at
  bool gap = false;          // a gap ends the burst at `burst`
  for (size_t look = kFirstLook;; look *= 2) {
    while (!gap && burst < size && burst - head_ < look) {
      const int64_t apart = times_[burst] - times_[burst - 1];
      if (apart >= (ContinuesCharacter(burst) ? kCharacterTimeoutMs : kEscTimeoutMs))
        gap = true;
      else
        ++burst;
    }
    const bool more_in_burst = !gap && burst < size;
    bool final = gap;
    if (!gap && !more_in_burst) {
      const int64_t wait = EndsInsideCharacter(burst) ? kCharacterTimeoutMs : kEscTimeoutMs;
      final = now_ms - times_[burst - 1] >= wait;
    }
    const std::string_view bytes = std::string_view(bytes_).substr(head_, burst - head_);
    Result r = Parser(bytes, final, charset_, named_).Parse();
    if (!r) {
      if (more_in_burst) continue;  // the event goes on past the look
      return std::nullopt;
    }
    head_ += std::max<size_t>(1, std::min(r->length, bytes.size()));
    if (head_ == size) {
      bytes_.clear();
      times_.clear();
      head_ = 0;
    }
    return r->event;
  }
}

}  // namespace platform::console
