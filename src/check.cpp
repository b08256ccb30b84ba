#include "src/check.h"

#include <array>

#include "src/description_key.h"

namespace check {

using platform::errors::Action;
using platform::errors::ErrorSpec;
using platform::run::Array;
using platform::run::FrameGuard;

namespace {

// A found description costs 60 steps, a miss 84, and a description shorter
// than 40 characters 8 more (line 50 against line 48), so that the periodic
// key poll comes about once in 710 to 1,090 price records.
constexpr Statement kStatements[] = {
    {5, 1, "PROCEDURE MAIN"},
    {8, 3, "SET (17, \"ON\")                 // CONSOLE"},
    {9, 3, "SET (11, \"ON\")                 // DELETED"},
    {10, 3, "SET (35, \"ON\")                 // WRAP"},
    {11, 3, "SET (31, \"ON\")                 // INTENSITY"},
    {12, 3, "SET (28, \"ON\")                 // ESCAPE"},
    {13, 3, "SET (32, \"OFF\")                // SCOREBOARD"},
    {15, 3, "SET (26, \"OFF\")                // BELL"},
    {17, 3, "SET (1, \"OFF\")                 // EXACT"},
    {19, 3, "SET (20, \"SCREEN\")             // DEVICE"},
    {20, 3, "SET (23, \"OFF\")                // PRINTER"},
    {22, 3, "SET (27, \"OFF\")                // CONFIRM"},
    {24, 3, "SET (3, 5)                     // DECIMALS"},
    {25, 5, "SET (4, IIF (__SETCENTURY (), \"dd/mm/yyyy\", \"dd/mm/yy\"))"},
    {26, 3, "__SETCENTURY (\"ON\")"},
    {27, 3, "SET (33, \"OFF\")                // DELIMITERS"},
    {28, 4, "SCROLL (); SETPOS (0, 0)"},
    {30, 4, "DEVPOS (10, 10); DEVOUT (\"Espere, Indexando m206...\")"},
    {32, 3, "DBSELECTAREA (\"0\")"},
    {33, 5, "DBUSEAREA (.F., NIL, \"m206\", \"it\", .F., .F.)"},
    {34, 5, "DBCREATEINDEX (\"m206\", \"c030\", {|| C030 })"},
    {36, 3, "DBSELECTAREA (\"0\")"},
    {37, 5, "DBUSEAREA (.F., NIL, \"qvt_precos\", \"pr\", .F., .F.)"},
    {41, 2, "WULTIMO := 0"},
    {42, 4, "W_NAO_ACHOU := W_ACHOU := 0"},
    {43, 3, "DBSELECTAREA (\"pr\")"},
    {44, 2, "DBGOTOP ()"},
    {45, 4, "DO WHILE .NOT. EOF ()"},
    {46, 5, "WDESCRICAO := PR->DESCRICAO"},
    {47, 6, "IF LEN (WDESCRICAO) >= 40"},
    {48, 5, "WDESCRICAO := LEFT (WDESCRICAO, 40)"},
    {50, 13, "ELSE; WDESCRICAO := WDESCRICAO + SPACE (40 - LEN (WDESCRICAO))"},
    {52, 4, "DBSELECTAREA (\"it\")"},
    {53, 5, "ORDSETFOCUS (1)"},
    {54, 6, "DBSEEK (WDESCRICAO)"},
    {55, 4, "IF FOUND ()"},
    {56, 6, "W_ACHOU++"},
    {58, 5, "ELSE; TONE (900, 10)"},
    {59, 15, "DEVPOS (12, 10); DEVOUT (\"nao achou \" + '\"' + WDESCRICAO + '\"')"},
    {60, 4, "INKEY (0)"},
    {61, 6, "W_NAO_ACHOU++"},
    {66, 4, "DBSELECTAREA (\"pr\")"},
    {67, 11, "DBSKIP (1); ENDDO"},
    {70, 10, "DEVPOS (18, 10); DEVOUT (\"Final ...   Achou.: \" + STR (W_ACHOU, 6) + ...)"},
    {72, 1, "RETURN"},
};

constexpr unsigned kPub = platform::run::kPublic;
constexpr platform::run::NameEntry kNames[] = {
    {"MAIN", kPub | platform::run::kStartProcedure | platform::run::kDefined},
    {"SET", kPub},        {"__SETCENTURY", kPub}, {"SCROLL", kPub},
    {"SETPOS", kPub},     {"DEVPOS", kPub},       {"DEVOUT", kPub},
    {"DBSELECTAREA", kPub}, {"DBUSEAREA", kPub},  {"DBCREATEINDEX", kPub},
    {"C030", kPub},       {"WULTIMO", kPub},      {"W_NAO_ACHOU", kPub},
    {"W_ACHOU", kPub},    {"DBGOTOP", kPub},      {"EOF", kPub},
    {"PR", kPub},         {"DESCRICAO", kPub},    {"WDESCRICAO", kPub},
    {"LEN", kPub},        {"SPACE", kPub},        {"ORDSETFOCUS", kPub},
    {"DBSEEK", kPub},     {"FOUND", kPub},        {"TONE", kPub},
    {"INKEY", kPub},      {"DBSKIP", kPub},       {"STR", kPub},
    {"__DBGENTRY", kPub},
    {"(_INITLINES)",
     platform::run::kStatic | platform::run::kInitialiser | platform::run::kDefined},
};
static_assert(std::size(kNames) == 30);

// Steps by line number, for the line marker that runs before every statement.
constexpr int kLastLine = 72;
constexpr std::array<int, kLastLine + 1> kStepsByLine = [] {
  std::array<int, kLastLine + 1> steps{};
  for (const Statement& s : kStatements) steps[static_cast<size_t>(s.line)] = s.steps;
  return steps;
}();

int StepsOf(int line) { return kStepsByLine[static_cast<size_t>(line)]; }

Value S(const char* s) { return Value::String(s); }
Value N(int64_t n) { return Value::Integer(n); }

// Releases MAIN's private variables however MAIN ends.
class PrivatesScope {
 public:
  explicit PrivatesScope(platform::run::Run& run) : run_(run) {}
  ~PrivatesScope() { run_.privates().Clear(); }

 private:
  platform::run::Run& run_;
};

}  // namespace

// What a name of MAIN led to when it was last looked up, kept for as long as
// it cannot lead elsewhere: a field (a work area and the field's place) while
// no table was opened or closed and, for a bare name, the same work area is
// current; a memory variable's slot while no variable was created or
// released. So the rule "the first match wins" is applied once for each
// name, not for every price record, and again whenever a table or the
// variables change.
struct Check::Name {
  explicit Name(std::string_view name) : text(name) {}
  // Where the name led in one work area.
  struct Place {
    uint64_t tables = 0;  // the tables' version it was looked up at; 0: never
    int area = 0;         // the work area it was looked up in
    int field = -1;       // the field's place there; -1: no such field
  };
  std::string_view text;
  uint64_t tables = 0;  // for ALIAS->FIELD: the alias's lookup, as a Place
  int area = 0;
  int field = -1;
  // A bare name is read in more than one work area (WDESCRICAO with the
  // price table current and with the item master current): the last two are
  // kept, so that the walk does not look it up again on every record.
  std::array<Place, 2> places{};
  size_t older = 0;  // the place the next lookup replaces
  uint64_t variables = 0;
  size_t slot = platform::run::PrivateVariables::kNoSlot;
};

struct Check::Names {
  Name wdescricao{"WDESCRICAO"};
  Name w_achou{"W_ACHOU"};
  Name w_nao_achou{"W_NAO_ACHOU"};
  Name wultimo{"WULTIMO"};
  Name price_alias{kPriceAlias};  // PR->DESCRICAO: its field is `field`
};

// The key block of the index: {|| C030 }, a block of MAIN at line 34.
class Check::KeyBlock : public platform::run::Block {
 public:
  explicit KeyBlock(Check& check) : check_(check) {}
  Value Eval(std::span<const Value>) override {
    FrameGuard frame(check_.run_.stack(), "(b)MAIN", 34, kModuleName);
    return check_.Read(c030_);
  }

 private:
  Check& check_;
  Name c030_{"C030"};
};

Check::Check(platform::run::Run& run, platform::errors::ErrorSystem& errors, Operations& ops)
    : run_(run), errors_(errors), ops_(ops), names_(std::make_unique<Names>()) {}

Check::~Check() = default;

std::span<const Statement> Statements() { return kStatements; }

Value InitLines() {
  std::string bitmap;
  for (const Statement& s : kStatements) {
    size_t byte = static_cast<size_t>(s.line) / 8;
    if (bitmap.size() <= byte) bitmap.resize(byte + 1, '\0');
    bitmap[byte] = static_cast<char>(bitmap[byte] | (1 << (s.line % 8)));
  }
  return Value::MakeArray({Value::MakeArray({S(kModuleName), N(0), Value::String(bitmap)})});
}

platform::run::Module ProgramModule(std::function<void(std::span<const Value>)> main) {
  return platform::run::Module{kModuleName, platform::run::kCodeVersion, kNames, std::move(main),
                               &InitLines};
}

// Inline: it runs before every statement, about twenty times a record.
[[gnu::always_inline]] inline bool Check::Line(int line) {
  if (run_.stop_pending()) return false;
  run_.stack().Top().line = line;
  run_.Steps(StepsOf(line));
  if (run_.stop_pending()) return false;
  if (platform::run::DebugHook* hook = run_.debug_hook();
      hook != nullptr && (hook->lines_wanted() || run_.debug_request()))
    return ShowLine(*hook, line);
  return true;
}

bool Check::ShowLine(platform::run::DebugHook& hook, int line) {
  hook.OnLine(run_.stack().Top(), line);
  return !run_.stop_pending();
}

void Check::Main(std::span<const Value>) {
  FrameGuard frame(run_.stack(), "MAIN", 5, kModuleName);
  Name& wdescricao = names_->wdescricao;
  Name& w_achou = names_->w_achou;
  Name& w_nao_achou = names_->w_nao_achou;
  Name& wultimo = names_->wultimo;
  Name& price_alias = names_->price_alias;
  PrivatesScope privates(run_);
  platform::run::DebugHook* hook = run_.debug_hook();
  if (hook) hook->OnEnter(run_.stack().Top());
  struct Leave {
    platform::run::DebugHook* hook;
    platform::run::Run& run;
    ~Leave() {
      if (hook) hook->OnLeave(run.stack().Top());
    }
  } leave{hook, run_};
  auto stopped = [this] { return run_.stop_pending(); };
  auto set = [this](int id, Value v) {
    Value a[2] = {N(id), std::move(v)};
    ops_.Set(a);
  };

  if (!Line(5)) return;
  struct {
    int line, id;
    const char* value;
  } kOnOff[] = {{8, 17, "ON"},   {9, 11, "ON"},   {10, 35, "ON"},  {11, 31, "ON"},
                {12, 28, "ON"},  {13, 32, "OFF"}, {15, 26, "OFF"}, {17, 1, "OFF"},
                {19, 20, "SCREEN"}, {20, 23, "OFF"}, {22, 27, "OFF"}};
  for (const auto& s : kOnOff) {
    if (!Line(s.line)) return;
    set(s.id, S(s.value));
  }
  if (!Line(24)) return;
  set(3, N(5));
  if (!Line(25)) return;
  Value century = ops_.SetCentury({});
  if (stopped()) return;
  set(4, S(century.is_logical() && century.logical() ? "dd/mm/yyyy" : "dd/mm/yy"));
  if (!Line(26)) return;
  Value on = S("ON");
  ops_.SetCentury(std::span<const Value>(&on, 1));
  if (!Line(27)) return;
  set(33, S("OFF"));

  if (!Line(28)) return;
  ops_.Scroll();
  if (stopped()) return;
  ops_.SetPos(N(0), N(0));
  if (!Line(30)) return;
  ops_.DevPos(N(10), N(10));
  if (stopped()) return;
  ops_.DevOut(S("Espere, Indexando m206..."));

  if (!Line(32)) return;
  ops_.SelectArea(S("0"));
  if (!Line(33)) return;
  {
    Value a[8] = {Value::Logical(false), Value(), S(kItemTable), S("it"),
                  Value::Logical(false), Value::Logical(false), Value(), Value()};
    ops_.UseArea(a);
  }
  if (!Line(34)) return;
  {
    Value block = Value::MakeBlock(std::make_shared<KeyBlock>(*this));
    Value a[4] = {S("m206"), S("c030"), block, Value()};
    ops_.CreateIndex(a);
  }
  if (!Line(36)) return;
  ops_.SelectArea(S("0"));
  if (!Line(37)) return;
  {
    Value a[8] = {Value::Logical(false), Value(), S(kPriceTable), S("pr"),
                  Value::Logical(false), Value::Logical(false), Value(), Value()};
    ops_.UseArea(a);
  }

  // The constants of the loop, made once.
  const Value items = S("it"), prices = S("pr"), order = N(1), skip = N(1);
  const Value frequency = N(900), duration = N(10), miss_row = N(12), column = N(10),
              quote = S("\""), wait = N(0);
  // "nao achou " + '"', the first join of the miss line: two texts, so it
  // can never fail and is the same on every miss.
  const Value miss_head = Join(S("nao achou "), quote);

  if (!Line(41)) return;
  Assign(wultimo, N(0));
  if (!Line(42)) return;
  Assign(w_nao_achou, N(0));
  Assign(w_achou, N(0));
  if (!Line(43)) return;
  ops_.SelectArea(prices);
  if (!Line(44)) return;
  ops_.GoTop();

  for (;;) {
    if (!Line(45)) return;
    bool at_end = ops_.Eof();
    if (stopped()) return;
    if (at_end) break;
    if (!Line(46)) return;
    AssignAliasedField(wdescricao, price_alias, kDescriptionField);
    if (!Line(47)) return;
    const int64_t length = LengthOf(Read(wdescricao));
    if (stopped()) return;
    const KeyShape shape = KeyShapeOf(length);
    if (shape.cut) {
      if (!Line(48)) return;
      // WDESCRICAO is assigned the result at once: its bytes are cut in place.
      Value& current = ReadValue(wdescricao);
      if (IsVariable(wdescricao, current) && current.is_string()) {
        FrameGuard left(run_.stack(), "LEFT");
        const auto kept = static_cast<size_t>(shape.kept);
        if (kept < current.string().size()) current.TruncateString(kept);
      } else {
        Value left = LeftOfReplaced(current, N(shape.kept));
        if (stopped()) return;
        Assign(wdescricao, std::move(left));
      }
    } else {
      if (!Line(50)) return;
      Value current = Read(wdescricao);
      if (stopped()) return;
      Value len = Len(Read(wdescricao));
      if (stopped()) return;
      Value blanks = Space(N(KeyShapeOf(len.AsInteger()).blanks));
      if (stopped()) return;
      Value joined = Join(current, blanks);
      if (stopped()) return;
      Assign(wdescricao, std::move(joined));
    }
    if (!Line(52)) return;
    ops_.SelectArea(items);
    if (!Line(53)) return;
    ops_.OrdSetFocus(order);
    if (!Line(54)) return;
    {
      const Value& key = Read(wdescricao);
      if (stopped()) return;
      ops_.Seek(key);
    }
    if (!Line(55)) return;
    bool found = ops_.Found();
    if (stopped()) return;
    if (found) {
      if (!Line(56)) return;
      Value next = Increment(Read(w_achou));
      if (stopped()) return;
      Assign(w_achou, std::move(next));
    } else {
      if (!Line(58)) return;
      ops_.Tone(frequency, duration);
      if (!Line(59)) return;
      ops_.DevPos(miss_row, column);
      if (stopped()) return;
      const Value& key = Read(wdescricao);
      if (key.is_string()) {
        // Three texts, whose joins cannot fail: the line goes out as its
        // parts, never made into one string.
        if (stopped()) return;
        const std::string_view parts[] = {miss_head.string(), key.string(), quote.string()};
        ops_.DevOutJoined(parts);
      } else {
        // A join fails: the joins one by one, left to right, as they raise.
        Value line = Join(miss_head, key);
        if (stopped()) return;
        line = Join(line, quote);
        if (stopped()) return;
        ops_.DevOut(line);
      }
      if (!Line(60)) return;
      ops_.Inkey(wait);
      if (!Line(61)) return;
      Value next = Increment(Read(w_nao_achou));
      if (stopped()) return;
      Assign(w_nao_achou, std::move(next));
    }
    if (!Line(66)) return;
    ops_.SelectArea(prices);
    if (!Line(67)) return;
    ops_.Skip(skip);
  }

  if (!Line(70)) return;
  ops_.DevPos(N(18), N(10));
  if (stopped()) return;
  {
    Value line = Join(S("Final ...   Achou.: "), Str(Read(w_achou), N(6)));
    if (stopped()) return;
    line = Join(line, S("  Nao Achou.: "));
    if (stopped()) return;
    line = Join(line, Str(Read(w_nao_achou), N(6)));
    if (stopped()) return;
    ops_.DevOut(line);
  }
  if (!Line(72)) return;
}

const Value& Check::Read(Name& name) { return ReadValue(name); }

Value& Check::ReadValue(Name& name) {
  for (;;) {
    const auto [tables, area] = ops_.CurrentNameScope();
    Name::Place* place = nullptr;
    for (Name::Place& p : name.places)
      if (p.tables == tables && p.area == area) place = &p;
    if (place == nullptr) {
      place = &name.places[name.older];
      name.older = 1 - name.older;
      *place = Name::Place{tables, area, ops_.FieldIndex(area, name.text)};
    }
    if (place->field >= 0) {
      field_ = ops_.FieldAt(area, place->field);
      return field_;
    }
    if (size_t slot = VariableSlot(name); slot != platform::run::PrivateVariables::kNoSlot)
      return run_.privates().at(slot);
    ErrorSpec details;
    details.subsystem = "BASE";
    details.gencode = 14;
    details.subcode = 1003;
    details.operation = platform::run::UpperAscii(name.text);
    details.flags = platform::errors::kCanRetry;
    if (errors_.Raise(details) != Action::kRetry) {
      field_ = Value();
      return field_;
    }
  }
}

size_t Check::VariableSlot(Name& name) {
  platform::run::PrivateVariables& variables = run_.privates();
  if (name.variables != variables.version()) {
    name.variables = variables.version();
    name.slot = variables.SlotOf(name.text);
  }
  return name.slot;
}

void Check::Assign(Name& name, Value v) {
  // An assignment never writes a field: only the variable's slot counts.
  if (size_t slot = VariableSlot(name); slot != platform::run::PrivateVariables::kNoSlot) {
    run_.privates().at(slot) = std::move(v);
    return;
  }
  run_.privates().Assign(name.text, std::move(v));
}

bool Check::AliasLeadsToField(Name& alias, std::string_view field) {
  const uint64_t tables = ops_.TablesVersion();
  if (alias.tables != tables) {
    alias.tables = tables;
    alias.area = ops_.AliasedArea(alias.text);
    alias.field = alias.area == 0 ? -1 : ops_.FieldIndex(alias.area, field);
  }
  return alias.field >= 0;
}

bool Check::IsVariable(Name& name, const Value& v) {
  const size_t slot = VariableSlot(name);
  return slot != platform::run::PrivateVariables::kNoSlot && &run_.privates().at(slot) == &v;
}

void Check::AssignAliasedField(Name& target, Name& alias, std::string_view field) {
  // With both names known, the field's bytes go straight into the room the
  // variable's string already has. A read that fails raised its error and
  // left the variable as it was; it is assigned NIL then, as below.
  if (const size_t slot = VariableSlot(target);
      slot != platform::run::PrivateVariables::kNoSlot && AliasLeadsToField(alias, field)) {
    if (ops_.FieldInto(alias.area, alias.field, &run_.privates().at(slot))) return;
    if (run_.stop_pending()) return;
    Assign(target, Value());
    return;
  }
  Value v = AliasedField(alias, field);
  if (run_.stop_pending()) return;
  Assign(target, std::move(v));
}

Value Check::AliasedField(Name& alias, std::string_view field) {
  if (AliasLeadsToField(alias, field)) return ops_.FieldAt(alias.area, alias.field);
  // No such alias or field: the read as it raises its errors (and looks
  // again after a Retry).
  return ops_.AliasedField(alias.text, field);
}

Value Check::Substitute(int64_t subcode, const char* operation, Array args) {
  ErrorSpec details;
  details.subsystem = "BASE";
  details.gencode = 1;
  details.subcode = subcode;
  details.operation = operation;
  details.args = std::move(args);
  return errors_.RaiseSubstitute(details).value_or(Value());
}

Value Check::Len(const Value& v) {
  FrameGuard frame(run_.stack(), "LEN");
  if (v.is_string()) return N(static_cast<int64_t>(v.string().size()));
  return Substitute(1111, "LEN", {v});
}

int64_t Check::LengthOf(const Value& v) {
  if (!v.is_string()) return Len(v).AsInteger();
  FrameGuard frame(run_.stack(), "LEN");
  return static_cast<int64_t>(v.string().size());
}

Value Check::Left(const Value& v, const Value& n) {
  FrameGuard frame(run_.stack(), "LEFT");
  if (!v.is_string() || !n.is_number()) return Substitute(1124, "LEFT", {v, n});
  int64_t count = n.AsInteger();
  if (count < 0) count = 0;
  if (static_cast<size_t>(count) >= v.string().size()) return v;
  return Value::String(v.string().substr(0, static_cast<size_t>(count)));
}

Value Check::LeftOfReplaced(Value& v, const Value& n) {
  if (!v.is_string() || !n.is_number() || n.AsInteger() < 0 ||
      static_cast<size_t>(n.AsInteger()) >= v.string().size())
    return Left(v, n);
  FrameGuard frame(run_.stack(), "LEFT");
  std::string bytes = v.TakeString();
  bytes.resize(static_cast<size_t>(n.AsInteger()));
  return Value::String(std::move(bytes));
}

Value Check::Space(const Value& n) {
  FrameGuard frame(run_.stack(), "SPACE");
  if (!n.is_number()) return Substitute(1105, "SPACE", {n});
  int64_t count = n.AsInteger();
  return Value::String(count >= 1 ? std::string(static_cast<size_t>(count), ' ') : std::string());
}

Value Check::Str(const Value& v, const Value& width) {
  FrameGuard frame(run_.stack(), "STR");
  if (!v.is_number() || !width.is_number()) return Substitute(1099, "STR", {v, width, Value()});
  int w = static_cast<int>(width.AsInteger());
  return Value::String(platform::run::FormatNumber(v.number(), w, 0));
}

Value Check::Join(const Value& a, const Value& b) {
  if (!a.is_string() || !b.is_string()) return Substitute(1081, "+", {a, b});
  return Value::String(a.string() + b.string());
}

Value Check::Increment(const Value& v) {
  if (v.is_number()) {
    const platform::run::Number& n = v.number();
    if (n.is_integer && n.integer < INT64_MAX) {
      platform::run::Number next = n;
      next.integer += 1;
      return Value::FromNumber(next);
    }
    return Value::Real(n.AsDouble() + 1, n.width, n.decimals);
  }
  if (v.is_date()) return Value::FromDate(platform::run::Date{v.date().day + 1});
  if (v.is_string() && v.string().size() == 1) {
    auto c = static_cast<unsigned char>(v.string()[0]);
    return Value::String(std::string(1, static_cast<char>(static_cast<unsigned char>(c + 1))));
  }
  return Substitute(1086, "++", {v});
}

}  // namespace check
