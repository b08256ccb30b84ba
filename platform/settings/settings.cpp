/*
 * Keeps the numbered settings in one table of typed slots, filled with start values by the
 * constructor, and carries out SET over it. Set finds the slot by id and captures the value before
 * the call. When a new value is given, it applies that value by the slot's kind, with limits and
 * defaults, or raises the SET error through the error system. COLOR, CURSOR and the keyboard reset
 * of TYPEAHEAD go through the console link when its functions are set. SetCentury rewrites the
 * year run of the date format, and SET of the date format recomputes the century flag from it, so
 * the flag and the format stay in step.
 */
#include "platform/settings/settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace platform::settings {

namespace {

// Number settings whose negative values are refused with the SET error.
bool RefusesNegative(int id) {
  // Only the listed ids raise the SET error for a negative number; ERRORLOOP is checked beside
  // this in Set. Any other number setting stores a negative as given, as EVENTMASK does with -5.
  switch (id) {
    case kDecimals: case kEpoch: case kMargin: case kMessage: case kVideoMode:
    case kMBlockSize: case kAutOrder: case kAutoShare: case kDbfLockScheme:
    case kBackgroundTick:
      return true;
    default:
      return false;
  }
}

// Compares only the first prefix.size() bytes without regard to ASCII case, so "On " and "ONE"
// both start with "ON".
bool StartsWithIgnoringCase(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         run::EqualsIgnoreCaseAscii(std::string_view(s).substr(0, prefix.size()), prefix);
}

// The logical reading rule: nullopt leaves the setting unchanged.
std::optional<bool> ReadLogical(const Value& v) {
  if (v.is_logical()) return v.logical();
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.string();
  // Any string starting with "ON" reads true, and any starting with "OFF" reads false. "OF", "O",
  // "" and ".T." read as nullopt, as does any number, so the setting keeps its value.
  if (StartsWithIgnoringCase(s, "ON")) return true;
  if (s.size() >= 3 && StartsWithIgnoringCase(s, "OFF")) return false;
  return std::nullopt;
}

// The number reading rule: nullopt leaves the setting unchanged.
std::optional<int64_t> ReadNumber(const Value& v) {
  // A number gives its whole part cut towards zero (2.9 gives 2) and a date its day number. A
  // one-byte string gives its byte as unsigned, so a byte from 128 to 255 stays positive. Longer
  // strings, NIL and logicals give nullopt.
  if (v.is_number()) return v.AsInteger();
  if (v.is_date()) return v.date().day;
  if (v.is_string() && v.string().size() == 1)
    return static_cast<int64_t>(static_cast<unsigned char>(v.string()[0]));
  return std::nullopt;
}

enum class Kind { kLogical, kNumber, kCharacter, kPair, kReadOnlyLogical };

// The storage of one setting: only the field matching kind is used. A kPair slot stores nothing
// here, because its pair is held in error_log_name_ and error_log_append_.
struct Slot {
  int id;
  Kind kind;
  bool logical = false;
  int64_t number = 0;
  std::string text;
  bool none = false;  // a character setting holding no text at all
};

}  // namespace

// One slot per id of the table, and each id's slot (-1: no setting).
struct Settings::Table {
  std::vector<Slot> slots;
  // Indexed by id from 0 to kSharedAreas, the highest id. Ids between the numbered groups (48 to
  // 99, for example) keep -1.
  std::array<int16_t, kSharedAreas + 1> by_id;

  const Slot* Find(int id) const {
    // Ids outside the array fail before it is indexed; ids inside it with no setting fail on the
    // -1.
    if (id < 0 || id > kSharedAreas) return nullptr;
    const int16_t i = by_id[static_cast<size_t>(id)];
    return i < 0 ? nullptr : &slots[static_cast<size_t>(i)];
  }
  // The non-const overload reuses the const lookup; casting the const away is sound because the
  // table this is called on is itself non-const.
  Slot* Find(int id) { return const_cast<Slot*>(static_cast<const Table*>(this)->Find(id)); }
};

Settings::Settings(errors::ErrorSystem& errors, bool debugger_registered)
    : errors_(errors), table_(std::make_unique<Table>()) {
  std::vector<Slot>& slots = table_->slots;
  std::array<int16_t, kSharedAreas + 1>& by_id = table_->by_id;
  // Each helper appends a slot of one kind with its start value. The order of the calls fixes each
  // slot's index, which by_id then records; it does not fix the id.
  auto L = [&](int id, bool v) { slots.push_back(Slot{id, Kind::kLogical, v, 0, {}, false}); };
  auto N = [&](int id, int64_t v) {
    slots.push_back(Slot{id, Kind::kNumber, false, v, {}, false});
  };
  auto C = [&](int id, std::string v) {
    slots.push_back(Slot{id, Kind::kCharacter, false, 0, std::move(v), false});
  };
  auto None = [&](int id) { slots.push_back(Slot{id, Kind::kCharacter, false, 0, {}, true}); };
  L(kExact, false); L(kFixed, false); N(kDecimals, 2); C(kDateFormat, "mm/dd/yy");
  N(kEpoch, 1900); C(kPath, ""); C(kDefault, ""); L(kExclusive, true); L(kSoftSeek, false);
  L(kUnique, false); L(kDeleted, false); L(kCancel, true); L(kDebug, debugger_registered);
  N(kTypeahead, 50); C(kColor, "W/N,N/W,N/N,N/N,N/W"); N(kCursor, 1); L(kConsole, true);
  L(kAlternate, false); None(kAltFile); C(kDevice, "SCREEN"); L(kExtra, false); None(kExtraFile);
  L(kPrinter, false); C(kPrintFile, "PRN"); N(kMargin, 0); L(kBell, false); L(kConfirm, false);
  L(kEscape, true); L(kInsert, false); L(kExit, false); L(kIntensity, true);
  L(kScoreboard, true); L(kDelimiters, false); C(kDelimChars, "::"); L(kWrap, false);
  N(kMessage, 0); L(kMCenter, false); L(kScrollBreak, true); N(kEventMask, 128);
  N(kVideoMode, 0); N(kMBlockSize, 0); C(kMFileExt, ""); L(kStrictRead, false);
  L(kOptimize, true); L(kAutOpen, true); N(kAutOrder, 0); N(kAutoShare, 0);
  C(kLanguage, "EN"); L(kIdleRepeat, true); N(kFileCase, 0); N(kDirCase, 0);
  C(kDirSeparator, "\\"); L(kEofMark, true); L(kHardCommit, true); L(kForceOpt, false);
  N(kDbfLockScheme, 0); L(kDefExtensions, true); C(kEol, "\r\n"); L(kTrimFileName, false);
  C(kCodePage, "EN"); C(kTransCodePage, ""); L(kBackgroundTasks, false);
  N(kBackgroundTick, 1000);
  slots.push_back(Slot{kErrorLog, Kind::kPair, false, 0, {}, false});
  N(kErrorLoop, 8); L(kBlockFlag, false); L(kOutputSafety, true); None(kPrinterJob);
  C(kTimeFormat, "hh:mm:ss.cc"); L(kTrace, true); C(kTraceFile, "trace.log"); N(kTraceStack, 2);
  // SHAREDAREAS reads true, and Set returns it but never changes it.
  slots.push_back(Slot{kSharedAreas, Kind::kReadOnlyLogical, true, 0, {}, false});
  // Filled only after every slot has been pushed, so each index refers to the slot's final
  // position in the vector.
  by_id.fill(-1);
  for (size_t i = 0; i < slots.size(); ++i)
    by_id[static_cast<size_t>(slots[i].id)] = static_cast<int16_t>(i);
  // The callback captures this, so the error system reads ERRORLOOP each time it asks and sees
  // every later SET. The Settings must therefore outlive any use of the callback.
  errors_.set_loop_limit([this] { return Number(kErrorLoop); });
}

Settings::~Settings() = default;

// An id with no setting reads false. A slot of another kind reads its logical field, which every
// number, character and pair slot is built with as false.
bool Settings::Logical(int id) const {
  const Slot* s = table_->Find(id);
  return s && s->logical;
}

int64_t Settings::Number(int id) const {
  // When the console has installed cursor_style, it answers for CURSOR and the stored number is
  // not read.
  if (id == kCursor && console_.cursor_style) return console_.cursor_style();
  const Slot* s = table_->Find(id);
  return s ? s->number : 0;
}

std::string Settings::Text(int id) const {
  if (id == kColor && console_.color_text) return console_.color_text();
  const Slot* s = table_->Find(id);
  return s ? s->text : std::string();
}

Value Settings::Set(std::span<const Value> args) {
  // The id is the whole part of args[0]. With no arguments it is 0, which has no slot, so the call
  // returns NIL.
  int id = args.empty() ? 0 : static_cast<int>(args[0].AsInteger());
  Slot* slot = table_->Find(id);
  if (!slot) return Value();
  // The count of arguments decides whether to assign, not their values: an explicit NIL as the
  // second argument still assigns.
  const bool assign = args.size() >= 2;
  const Value v = assign ? args[1] : Value();

  // The value before the call.
  Value old;
  // Going through Number and Text makes the old COLOR and CURSOR come from the console when it is
  // linked. A number comes back as an integer at the default width.
  switch (slot->kind) {
    case Kind::kLogical:
    case Kind::kReadOnlyLogical: old = Value::Logical(slot->logical); break;
    case Kind::kNumber: old = Value::Integer(Number(id)); break;
    case Kind::kCharacter: old = Value::String(Text(id)); break;
    case Kind::kPair:
      old = Value::MakeArray({Value::String(error_log_name_), Value::Logical(error_log_append_)});
      break;
  }
  if (!assign) return old;

  // The error carries the call's first two arguments (three for BLOCKFLAG). After Raise returns,
  // each caller breaks out, so the slot keeps its value.
  auto set_error = [&] {
    errors::ErrorSpec details;
    details.subsystem = "BASE";
    details.gencode = 1;
    details.subcode = 2020;
    details.operation = "SET";
    size_t n = std::min(args.size(), static_cast<size_t>(id == kBlockFlag ? 3 : 2));
    details.args.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(n));
    errors_.Raise(details);
  };

  switch (slot->kind) {
    case Kind::kReadOnlyLogical: break;
    case Kind::kLogical:
      if (std::optional<bool> b = ReadLogical(v)) slot->logical = *b;
      break;
    case Kind::kNumber: {
      // TYPEAHEAD never raises an error: 1 to 15 and any negative become 16, anything above 4096
      // becomes 4096, and 0 is kept. The key buffer is reset on every assigning SET, even when the
      // value cannot be read.
      if (id == kTypeahead) {
        if (std::optional<int64_t> n = ReadNumber(v)) {
          int64_t t = *n;
          if (t != 0 && t < 16) t = 16;
          if (t > 4096) t = 4096;
          slot->number = t;
        }
        if (console_.reset_key_buffer) console_.reset_key_buffer();
        break;
      }
      // Unlike the other number settings, ERRORLOOP refuses a value of the wrong kind with the SET
      // error (NIL, a date, a longer string) instead of ignoring it.
      if (id == kErrorLoop && !(v.is_number() || (v.is_string() && v.string().size() == 1))) {
        set_error();
        break;
      }
      std::optional<int64_t> n = ReadNumber(v);
      if (!n) break;
      if (*n < 0 && (RefusesNegative(id) || id == kErrorLoop)) {
        set_error();
        break;
      }
      // CURSOR takes only 0 to 4; a value out of range is ignored without an error. The console is
      // told before the slot is stored.
      if (id == kCursor) {
        if (*n < 0 || *n > 4) break;
        if (console_.set_cursor_style) console_.set_cursor_style(static_cast<int>(*n));
        slot->number = *n;
        break;
      }
      // For these two settings a zero stands for the start value: 1000 for BACKGROUNDTICK and 8
      // for ERRORLOOP.
      if (id == kBackgroundTick && *n == 0) *n = 1000;
      if (id == kErrorLoop && *n == 0) *n = 8;
      slot->number = *n;
      break;
    }
    case Kind::kCharacter: {
      // COLOR takes strings only, NIL included in what is ignored; the string goes to the console
      // and is also stored, so Text falls back to it when no link is installed.
      if (id == kColor) {
        if (v.is_string()) {
          if (console_.set_colors) console_.set_colors(v.string());
          slot->text = v.string();
        }
        break;
      }
      // DEVICE ignores NIL; for any other character setting NIL clears the text, and other kinds
      // of value leave it unchanged.
      if (id == kDevice && v.is_nil()) break;
      if (v.is_string()) {
        slot->text = v.string().substr(0, 65535);
        slot->none = false;
      } else if (v.is_nil()) {
        slot->text.clear();
      }
      // Runs on every assigning SET of the format, even when the text was left as it was.
      // Examples: "dd/mm/yyyy" has a run of 4 and sets the flag; "dd/mm/yy" has a run of 2 and
      // clears it; a format with no Y gives a run of 0 and clears it.
      if (id == kDateFormat) {
        // The century flag follows the first run of Y's in the format.
        const std::string& f = slot->text;
        size_t i = 0;
        while (i < f.size() && f[i] != 'Y' && f[i] != 'y') ++i;
        size_t run = 0;
        while (i + run < f.size() && (f[i + run] == 'Y' || f[i + run] == 'y')) ++run;
        century_ = run >= 4;
      }
      break;
    }
    case Kind::kPair:
      // The name and the append flag are taken on their own terms: a string of at most 259 bytes
      // replaces the name, and a logical third argument sets the flag. Anything else leaves each
      // one unchanged.
      if (v.is_string() && v.string().size() <= 259) error_log_name_ = v.string();
      if (args.size() >= 3 && args[2].is_logical()) error_log_append_ = args[2].logical();
      break;
  }
  return old;
}

Value Settings::SetCentury(std::span<const Value> args) {
  Value old = Value::Logical(century_);
  if (args.empty()) return old;
  // An argument that cannot be read as a logical keeps the current flag. The format is rewritten
  // only when the flag actually changes.
  bool now = ReadLogical(args[0]).value_or(century_);
  if (now == century_) return old;
  century_ = now;
  Slot* fmt = table_->Find(kDateFormat);
  // The whole format is upper-cased and its first run of Y's is replaced by YYYY or YY; with no Y,
  // the year goes in front, so "dd-mm" becomes "YYYYDD-MM". The slot lookup cannot fail, because
  // the constructor always builds the DATEFORMAT slot.
  std::string f = run::UpperAscii(fmt->text);
  size_t b = f.find('Y');
  size_t p;
  if (b == std::string::npos) {
    b = p = 0;
  } else {
    p = b;
    while (p < f.size() && f[p] == 'Y') ++p;
  }
  fmt->text = f.substr(0, b) + (century_ ? "YYYY" : "YY") + f.substr(p);
  return old;
}

void Settings::Release() {
  // The alternate, extra and printer files are never opened by this program,
  // so there is nothing to close; the keyboard buffer goes with TYPEAHEAD 0.
  if (Slot* t = table_->Find(kTypeahead)) t->number = 0;
  if (console_.reset_key_buffer) console_.reset_key_buffer();
}

}  // namespace platform::settings
