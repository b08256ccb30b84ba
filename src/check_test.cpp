#include "src/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/errors/testing/scripted_handler.h"

namespace check {
namespace {

using platform::errors::ErrorRecord;
using platform::errors::testing::InstallScriptedHandler;
using platform::run::Array;

std::string Show(const Value& v) {
  if (v.is_nil()) return "NIL";
  if (v.is_string()) return "\"" + v.string() + "\"";
  if (v.is_logical()) return v.logical() ? ".T." : ".F.";
  if (v.is_number()) return std::to_string(v.AsInteger());
  if (v.is_block()) return "{||}";
  return "?";
}

// A small world of two tables behind the operations: the price table's
// records (fields by name, a deleted flag) and the item master's, with the
// seek answered from the item master's C030 (or another key field).
class FakeWorld : public Operations {
 public:
  using Record = std::map<std::string, Value>;
  FakeWorld(platform::run::Run& run) : run_(run) {}

  std::vector<Record> prices;
  std::vector<Record> items;
  std::vector<std::string> calls;
  std::function<void()> on_inkey;

  Value Set(std::span<const Value> a) override {
    Log("SET(" + Show(a[0]) + "," + Show(a[1]) + ")");
    return Value();
  }
  Value SetCentury(std::span<const Value> a) override {
    Log(a.empty() ? "__SETCENTURY()" : "__SETCENTURY(" + Show(a[0]) + ")");
    bool old = century_;
    if (!a.empty()) century_ = true;
    return Value::Logical(old);
  }
  void Scroll() override { Log("SCROLL()"); }
  void SetPos(const Value& r, const Value& c) override { Log("SETPOS(" + Show(r) + "," + Show(c) + ")"); }
  void DevPos(const Value& r, const Value& c) override { Log("DEVPOS(" + Show(r) + "," + Show(c) + ")"); }
  void DevOut(const Value& t) override { Log("DEVOUT(" + Show(t) + ")"); }
  void SelectArea(const Value& a) override {
    Log("DBSELECTAREA(" + Show(a) + ")");
    if (a.string() == "0") current_ = next_free_++ == 1 ? "it" : "pr";
    else current_ = a.string();
  }
  Value UseArea(std::span<const Value> a) override {
    Log("DBUSEAREA(" + Show(a[2]) + "," + Show(a[3]) + ")");
    return Value::Logical(true);
  }
  Value CreateIndex(std::span<const Value> a) override {
    Log("DBCREATEINDEX(" + Show(a[0]) + "," + Show(a[1]) + "," + Show(a[2]) + ")");
    // The build evaluates the key block once, on the empty record.
    item_pos_ = items.size();
    key_value_ = a[2].block()->Eval({});
    return Value();
  }
  void GoTop() override {
    Log("DBGOTOP()");
    price_pos_ = 0;
  }
  bool Eof() override {
    Log("EOF()");
    return price_pos_ >= prices.size();
  }
  Value AliasedField(std::string_view alias, std::string_view field) override {
    Log("PR->" + std::string(field));
    EXPECT_EQ(alias, "PR");
    return prices[price_pos_].at(std::string(field));
  }
  // Work area 1 is "it", 2 is "pr"; a table's fields are the names of its
  // first record, in name order. A test that opens or closes a table in the
  // middle of a run raises tables_version.
  uint64_t tables_version = 1;
  uint64_t TablesVersion() override { return tables_version; }
  int CurrentArea() override { return current_ == "pr" ? 2 : 1; }
  int AliasedArea(std::string_view alias) override {
    return alias == "PR" ? 2 : alias == "IT" ? 1 : 0;
  }
  int field_lookups = 0;
  int FieldIndex(int area, std::string_view name) override {
    ++field_lookups;
    const std::vector<Record>& t = area == 2 ? prices : items;
    if (t.empty()) return -1;
    int index = 0;
    for (const auto& [field, value] : t[0]) {
      if (field == name) return index;
      ++index;
    }
    return -1;
  }
  Value FieldAt(int area, int index) override {
    const std::vector<Record>& t = area == 2 ? prices : items;
    size_t pos = area == 2 ? price_pos_ : item_pos_;
    auto field = t.at(0).begin();
    std::advance(field, index);
    Log((area == 2 ? "PR->" : "IT->") + field->first);
    // The empty record after the last: blanks, or 0 for a field that is no text.
    if (pos >= t.size())
      return field->second.is_string() ? Value::String(std::string(40, ' ')) : Value::Integer(0);
    return t[pos].at(field->first);
  }
  void OrdSetFocus(const Value& o) override { Log("ORDSETFOCUS(" + Show(o) + ")"); }
  Value Seek(const Value& key) override {
    Log("DBSEEK(" + Show(key) + ")");
    found_ = false;
    for (item_pos_ = 0; item_pos_ < items.size(); ++item_pos_) {
      if (key.is_string() && items[item_pos_].at("C030").string().substr(0, 40) == key.string()) {
        found_ = true;
        break;
      }
    }
    return Value::Logical(found_);
  }
  bool Found() override {
    Log("FOUND()");
    return found_;
  }
  void Tone(const Value& f, const Value& d) override { Log("TONE(" + Show(f) + "," + Show(d) + ")"); }
  int64_t Inkey(const Value& s) override {
    Log("INKEY(" + Show(s) + ")");
    if (on_inkey) on_inkey();
    return 13;
  }
  void Skip(const Value& n) override {
    Log("DBSKIP(" + Show(n) + ")");
    ++price_pos_;
  }

  Value key_value() const { return key_value_; }

 private:
  void Log(std::string what) {
    calls.push_back(std::to_string(run_.stack().Top().line) + " " + what);
  }
  platform::run::Run& run_;
  bool century_ = false;
  int next_free_ = 1;
  std::string current_;
  size_t price_pos_ = 0, item_pos_ = 0;
  bool found_ = false;
  Value key_value_;
};

FakeWorld::Record Price(std::string d) { return {{"DESCRICAO", Value::String(std::move(d))}}; }
FakeWorld::Record Item(std::string d) {
  d.resize(40, ' ');
  return {{"C030", Value::String(std::move(d))}};
}

struct Fixture {
  platform::run::Run run;
  platform::errors::ErrorSystem errors{run};
  std::shared_ptr<platform::errors::testing::ScriptedHandler> handler =
      InstallScriptedHandler(errors);
  FakeWorld world{run};
  Check check{run, errors, world};
  void RunMain() { check.Main({}); }
};

std::string Pad(std::string s) {
  s.resize(40, ' ');
  return s;
}

TEST(Check, StatementsInOrderWithTheirLines) {
  Fixture f;
  f.world.items = {Item("CAFE"), Item("ACUCAR")};
  f.world.prices = {Price(Pad("CAFE") + "EXTRA"), Price("PAO")};
  f.RunMain();
  std::vector<std::string> want = {
      "8 SET(17,\"ON\")", "9 SET(11,\"ON\")", "10 SET(35,\"ON\")", "11 SET(31,\"ON\")",
      "12 SET(28,\"ON\")", "13 SET(32,\"OFF\")", "15 SET(26,\"OFF\")", "17 SET(1,\"OFF\")",
      "19 SET(20,\"SCREEN\")", "20 SET(23,\"OFF\")", "22 SET(27,\"OFF\")", "24 SET(3,5)",
      "25 __SETCENTURY()", "25 SET(4,\"dd/mm/yy\")", "26 __SETCENTURY(\"ON\")",
      "27 SET(33,\"OFF\")", "28 SCROLL()", "28 SETPOS(0,0)", "30 DEVPOS(10,10)",
      "30 DEVOUT(\"Espere, Indexando m206...\")", "32 DBSELECTAREA(\"0\")",
      "33 DBUSEAREA(\"m206\",\"it\")", "34 DBCREATEINDEX(\"m206\",\"c030\",{||})",
      "34 IT->C030",
      "36 DBSELECTAREA(\"0\")", "37 DBUSEAREA(\"qvt_precos\",\"pr\")",
      "43 DBSELECTAREA(\"pr\")", "44 DBGOTOP()",
      // A description longer than 40 characters, cut and found.
      "45 EOF()", "46 PR->DESCRICAO", "52 DBSELECTAREA(\"it\")", "53 ORDSETFOCUS(1)",
      "54 DBSEEK(\"" + Pad("CAFE") + "\")", "55 FOUND()", "66 DBSELECTAREA(\"pr\")",
      "67 DBSKIP(1)",
      // A short one, filled with blanks and missed.
      "45 EOF()", "46 PR->DESCRICAO", "52 DBSELECTAREA(\"it\")", "53 ORDSETFOCUS(1)",
      "54 DBSEEK(\"" + Pad("PAO") + "\")", "55 FOUND()", "58 TONE(900,10)", "59 DEVPOS(12,10)",
      "59 DEVOUT(\"nao achou \"" + Pad("PAO") + "\"\")", "60 INKEY(0)",
      "66 DBSELECTAREA(\"pr\")", "67 DBSKIP(1)", "45 EOF()", "70 DEVPOS(18,10)",
      "70 DEVOUT(\"Final ...   Achou.:      1  Nao Achou.:      1\")",
  };
  EXPECT_EQ(f.world.calls, want);
  EXPECT_TRUE(f.handler->records.empty());
  // The key block read C030 on the empty record.
  EXPECT_EQ(f.world.key_value().string(), std::string(40, ' '));
  // The private variables end with MAIN.
  EXPECT_TRUE(f.run.privates().all().empty());
}

TEST(Check, EmptyPriceTableShowsZeroCounts) {
  Fixture f;
  f.world.items = {Item("CAFE")};
  f.RunMain();
  EXPECT_EQ(f.world.calls.back(), "70 DEVOUT(\"Final ...   Achou.:      0  Nao Achou.:      0\")");
}

TEST(Check, AQuitEndsMainAfterTheOperationInProgress) {
  Fixture f;
  f.world.items = {Item("CAFE")};
  f.world.prices = {Price("PAO"), Price("PAO")};
  f.world.on_inkey = [&] { f.run.RequestQuit(); };
  f.RunMain();
  EXPECT_EQ(f.world.calls.back(), "60 INKEY(0)");
  EXPECT_EQ(f.run.stack().depth(), 0u);
}

TEST(Check, FieldsNamedLikeVariablesAreReadFirst) {
  // The price table's own WDESCRICAO field is what the length test, the cut
  // and the fill read; the item master's W_ACHOU sets the found count.
  Fixture f;
  FakeWorld::Record item = Item("CAFE");
  item["W_ACHOU"] = Value::Integer(41);
  f.world.items = {item};
  f.world.prices = {{{"DESCRICAO", Value::String("PAO")}, {"WDESCRICAO", Value::String("CAFE")}}};
  f.RunMain();
  EXPECT_EQ(f.world.calls.back(),
            "70 DEVOUT(\"Final ...   Achou.:     42  Nao Achou.:      0\")");

  // A field of more than 40 characters: the cut of the field, not of the
  // variable, is what WDESCRICAO holds for the seek.
  const std::string longer = "CAFE TORRADO E MOIDO EXTRA FORTE PACOTE 500G";
  Fixture g;
  g.world.items = {Item(longer.substr(0, 40))};
  g.world.prices = {{{"DESCRICAO", Value::String("PAO")}, {"WDESCRICAO", Value::String(longer)}}};
  g.RunMain();
  EXPECT_NE(std::find(g.world.calls.begin(), g.world.calls.end(),
                      "54 DBSEEK(\"" + longer.substr(0, 40) + "\")"),
            g.world.calls.end());
  EXPECT_EQ(g.world.calls.back(),
            "70 DEVOUT(\"Final ...   Achou.:      1  Nao Achou.:      0\")");
}

TEST(Check, AMissLineThatCannotBeJoinedRaisesJoinByJoin) {
  // The item master's numeric WDESCRICAO is the description of the miss
  // line: the first join fails, and what the handler gives in its place is
  // joined with the closing quote, which fails again when it is no text.
  struct {
    const char* name;
    std::vector<Value> answers;
    std::vector<std::string> args;  // of each error, shown
    std::string shown;              // the miss line's DEVOUT
  } kCases[] = {
      {"a text in its place", {Value::String("X")}, {"\"nao achou \"\" 0"}, "59 DEVOUT(\"X\"\")"},
      {"a number in its place",
       {Value::Integer(7), Value::String("Y")},
       {"\"nao achou \"\" 0", "7 \"\"\""},
       "59 DEVOUT(\"Y\")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.handler = InstallScriptedHandler(f.errors, c.answers);
    FakeWorld::Record item = Item("CAFE");
    item["WDESCRICAO"] = Value::Integer(5);
    f.world.items = {item};
    f.world.prices = {Price("PAO")};
    f.RunMain();
    std::vector<std::string> args;
    for (const auto& r : f.handler->records) {
      EXPECT_EQ(r->subcode, 1081);
      EXPECT_EQ(r->procline, 59);
      std::string shown;
      for (const Value& v : r->args.array()) shown += (shown.empty() ? "" : " ") + Show(v);
      args.push_back(shown);
    }
    EXPECT_EQ(args, c.args);
    const auto devout = std::find(f.world.calls.begin(), f.world.calls.end(), c.shown);
    ASSERT_NE(devout, f.world.calls.end());
    EXPECT_EQ(*(devout + 1), "60 INKEY(0)");
  }
}

// MAIN looks each name up once and keeps what it found; these change what a
// name leads to in the middle of a run, between two price records.
TEST(Check, NamesLookedUpAgainWhenTheyMayLeadElsewhere) {
  struct {
    const char* name;
    std::function<void(Fixture&)> change;  // at the wait of the first miss
    const char* totals;
  } kCases[] = {
      // Nothing changes: the second price is missed, the others found.
      {"nothing changes", [](Fixture&) {}, "Achou.:      2  Nao Achou.:      1"},
      // The variables are released and made again in another order: every
      // count is found in its new slot.
      {"the variables made again",
       [](Fixture& f) {
         platform::run::PrivateVariables& v = f.run.privates();
         v.Clear();
         v.Assign("OTHER", Value::Integer(0));
         v.Assign("W_ACHOU", Value::Integer(5));
         v.Assign("W_NAO_ACHOU", Value::Integer(10));
       },
       "Achou.:      6  Nao Achou.:     11"},
      // The price table is opened again with another layout: DESCRICAO is
      // now the second field, after a code that is never found.
      {"the price table opened again",
       [](Fixture& f) {
         for (FakeWorld::Record& r : f.world.prices)
           r["CODIGO"] = Value::String("X" + r["DESCRICAO"].string());
         ++f.world.tables_version;
       },
       "Achou.:      2  Nao Achou.:      1"},
      // The item master gains a field W_ACHOU: the found count is that
      // field of the found record, plus 1.
      {"the item master opened again with a field W_ACHOU",
       [](Fixture& f) {
         for (FakeWorld::Record& r : f.world.items) r["W_ACHOU"] = Value::Integer(40);
         ++f.world.tables_version;
       },
       "Achou.:     41  Nao Achou.:      1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.world.items = {Item("CAFE"), Item("ACUCAR")};
    f.world.prices = {Price("CAFE"), Price("PAO"), Price("ACUCAR")};
    f.world.on_inkey = [&] { c.change(f); };
    f.RunMain();
    EXPECT_EQ(f.world.calls.back(), std::string("70 DEVOUT(\"Final ...   ") + c.totals + "\")");
    EXPECT_TRUE(f.handler->records.empty());
  }
}

TEST(Check, AVariableReleasedMidRunIsNoLongerFound) {
  // W_NAO_ACHOU is read at the first miss and no variable is made after it;
  // the variables are released at the second miss's wait, so its read at
  // line 61 finds nothing where the slot was.
  Fixture f;
  f.world.items = {Item("CAFE")};
  f.world.prices = {Price("PAO"), Price("PAO")};
  int waits = 0;
  f.world.on_inkey = [&] {
    if (++waits == 2) f.run.privates().Clear();
  };
  f.handler->on_call = [&](ErrorRecord&) { f.run.RequestQuit(); };
  f.RunMain();
  ASSERT_EQ(f.handler->records.size(), 1u);
  const ErrorRecord& r = *f.handler->records[0];
  EXPECT_EQ(r.subcode, 1003);
  EXPECT_EQ(r.operation, "W_NAO_ACHOU");
  EXPECT_EQ(r.procline, 61);
}

TEST(Check, NamesAreNotLookedUpAgainForEveryRecord) {
  // WDESCRICAO is read with the price table current and with the item master
  // current: two more price records must not cost one more lookup.
  auto lookups = [](size_t records) {
    Fixture f;
    f.world.items = {Item("CAFE")};
    f.world.prices.assign(records, Price("CAFE"));
    f.RunMain();
    EXPECT_EQ(f.world.calls.back(),
              "70 DEVOUT(\"Final ...   Achou.:      " + std::to_string(records) +
                  "  Nao Achou.:      0\")");
    return f.world.field_lookups;
  };
  EXPECT_EQ(lookups(2), lookups(4));
}

TEST(Check, AVariableMadeAtARetryIsFound) {
  // The key block's C030 is neither a field nor a variable; the handler
  // makes the variable and retries, and the read finds it.
  Fixture f;
  f.handler = InstallScriptedHandler(f.errors, {Value::Logical(true)});
  f.handler->on_call = [&](ErrorRecord&) { f.run.privates().Assign("C030", Value::String("X")); };
  f.world.items = {{{"NOME", Value::String("x")}}};
  f.RunMain();
  EXPECT_EQ(f.handler->records.size(), 1u);
  EXPECT_EQ(f.world.key_value().string(), "X");
}

TEST(Check, MissingKeyFieldRaisesFromTheKeyBlock) {
  Fixture f;
  f.world.items = {{{"NOME", Value::String("x")}}};
  f.handler->on_call = [&](ErrorRecord&) { f.run.RequestQuit(); };
  f.RunMain();
  ASSERT_EQ(f.handler->records.size(), 1u);
  const ErrorRecord& r = *f.handler->records[0];
  EXPECT_EQ(r.subsystem, "BASE");
  EXPECT_EQ(r.gencode, 14);
  EXPECT_EQ(r.subcode, 1003);
  EXPECT_EQ(r.description, "Variable does not exist");
  EXPECT_EQ(r.operation, "C030");
  EXPECT_EQ(r.flags, platform::errors::kCanRetry);
  EXPECT_EQ(r.procname, "(b)MAIN");
  EXPECT_EQ(r.procline, 34);
  EXPECT_EQ(r.modulename, kModuleName);
  EXPECT_EQ(f.world.calls.back(), "34 DBCREATEINDEX(\"m206\",\"c030\",{||})");
}

TEST(Check, ValueOperationErrors) {
  struct {
    const char* name;
    std::function<Value(Check&)> call;
    int64_t subcode;
    const char* operation;
    size_t args;
    const char* procname;
  } kCases[] = {
      {"LEN of a number", [](Check& c) { return c.Len(Value::Integer(5, 5)); }, 1111, "LEN", 1, "LEN"},
      {"LEFT of a date", [](Check& c) { return c.Left(Value::FromDate({}), Value::Integer(40)); },
       1124, "LEFT", 2, "LEFT"},
      {"SPACE of a text", [](Check& c) { return c.Space(Value::String("x")); }, 1105, "SPACE", 1,
       "SPACE"},
      {"joining a number", [](Check& c) { return c.Join(Value::String("a"), Value::Integer(1)); },
       1081, "+", 2, "MAIN"},
      {"adding to a logical", [](Check& c) { return c.Increment(Value::Logical(true)); }, 1086,
       "++", 1, "MAIN"},
      {"adding to a two-character text",
       [](Check& c) { return c.Increment(Value::String("ab")); }, 1086, "++", 1, "MAIN"},
      {"STR of a text", [](Check& c) { return c.Str(Value::String("a"), Value::Integer(6)); },
       1099, "STR", 3, "STR"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    platform::run::FrameGuard main(f.run.stack(), "MAIN", 47, kModuleName);
    f.handler = InstallScriptedHandler(f.errors, {Value::String("subst")});
    Value got = c.call(f.check);
    EXPECT_EQ(got.string(), "subst");
    ASSERT_EQ(f.handler->records.size(), 1u);
    const ErrorRecord& r = *f.handler->records[0];
    EXPECT_EQ(r.subsystem, "BASE");
    EXPECT_EQ(r.gencode, 1);
    EXPECT_EQ(r.description, "Argument error");
    EXPECT_EQ(r.subcode, c.subcode);
    EXPECT_EQ(r.operation, c.operation);
    EXPECT_EQ(r.args.array().size(), c.args);
    EXPECT_EQ(r.flags, platform::errors::kCanSubstitute);
    EXPECT_EQ(r.oscode, 0);
    EXPECT_EQ(r.filename, "");
    EXPECT_EQ(r.procname, c.procname);
  }
}

TEST(Check, ValueOperations) {
  Fixture f;
  Check& c = f.check;
  EXPECT_EQ(c.Len(Value::String("abc  ")).AsInteger(), 5);
  EXPECT_EQ(c.Left(Value::String(std::string(45, 'x')), Value::Integer(40)).string().size(), 40u);
  EXPECT_EQ(c.Left(Value::String("ab"), Value::Integer(40)).string(), "ab");
  EXPECT_EQ(c.Space(Value::Integer(3)).string(), "   ");
  EXPECT_EQ(c.Space(Value::Integer(-2)).string(), "");
  EXPECT_EQ(c.Str(Value::Integer(999999), Value::Integer(6)).string(), "999999");
  EXPECT_EQ(c.Str(Value::Integer(1000000), Value::Integer(6)).string(), "******");
  EXPECT_EQ(c.Str(Value::Integer(0), Value::Integer(6)).string(), "     0");
  EXPECT_EQ(c.Increment(Value::Integer(4294967295)).AsInteger(), 4294967296);
  EXPECT_EQ(c.Increment(Value::String("\xff")).string(), std::string(1, '\0'));
  EXPECT_EQ(c.Increment(Value::String("A")).string(), "B");
  platform::run::Date d = platform::run::DateFromYmd(2026, 12, 31);
  EXPECT_EQ(platform::run::DateToDigits(c.Increment(Value::FromDate(d)).date()), "20270101");
  EXPECT_TRUE(f.handler->records.empty());
}

// LEFT of a memo's contents: a cut gives a character string, a memo of n
// characters or fewer comes back unchanged, memo mark and all. MAIN's key
// of a memo DESCRICAO is that cut (in place), or, below 40 characters, the
// memo joined with blanks, which is a character string too.
TEST(Check, LeftOfAMemo) {
  struct {
    size_t length;
    char left;  // the type letter of LEFT (memo, 40)
    char key;   // of WDESCRICAO once MAIN made the key
  } kCases[] = {{12, 'M', 'C'}, {40, 'M', 'M'}, {45, 'C', 'C'}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'x');
    Fixture f;
    const Value got = f.check.Left(Value::Memo(text), Value::Integer(40));
    EXPECT_EQ(got.TypeLetter(), c.left);
    EXPECT_EQ(got.string(), text.substr(0, 40));
    Value replaced = Value::Memo(text);
    const Value moved = f.check.LeftOfReplaced(replaced, Value::Integer(40));
    EXPECT_EQ(moved.TypeLetter(), c.left);
    EXPECT_EQ(moved.string(), text.substr(0, 40));

    // Through MAIN, two records, so that the second reads into the room the
    // first one left; every description is missed.
    f.world.items = {Item("CAFE")};
    f.world.prices = {{{"DESCRICAO", Value::Memo(text)}}, {{"DESCRICAO", Value::Memo(text)}}};
    std::string letters;
    f.world.on_inkey = [&] {
      const Value* key = f.run.privates().Find("WDESCRICAO");
      ASSERT_NE(key, nullptr);
      letters += key->TypeLetter();
      EXPECT_EQ(key->string(), Pad(text.substr(0, 40)));
    };
    f.RunMain();
    EXPECT_EQ(letters, std::string(2, c.key));
    EXPECT_TRUE(f.handler->records.empty());
  }
}

TEST(Check, StepCountsOfALoopPass) {
  auto steps = [](std::initializer_list<int> lines) {
    int sum = 0;
    for (int line : lines)
      for (const Statement& s : Statements())
        if (s.line == line) sum += s.steps;
    return sum;
  };
  EXPECT_EQ(steps({45, 46, 47, 48, 52, 53, 54, 55, 56, 66, 67}), 60);
  EXPECT_EQ(steps({45, 46, 47, 48, 52, 53, 54, 55, 58, 59, 60, 61, 66, 67}), 84);
  EXPECT_EQ(steps({45, 46, 47, 50, 52, 53, 54, 55, 56, 66, 67}), 68);
  EXPECT_EQ(steps({45, 46, 47, 50, 52, 53, 54, 55, 58, 59, 60, 61, 66, 67}), 92);
}

TEST(Check, LineTable) {
  Value lines = InitLines();
  ASSERT_EQ(lines.array().size(), 1u);
  const Array& entry = lines.array()[0].array();
  EXPECT_EQ(entry[0].string(), kModuleName);
  EXPECT_EQ(entry[1].AsInteger(), 0);
  EXPECT_EQ(entry[2].string(), std::string("\x20\xBF\x5A\x5F\x37\xFE\xF5\x3D\x4C\x01", 10));
}

TEST(Check, ModuleNameTable) {
  platform::run::Module m = ProgramModule([](std::span<const Value>) {});
  ASSERT_EQ(m.names.size(), 30u);
  EXPECT_STREQ(m.names[0].name, "MAIN");
  EXPECT_STREQ(m.names[28].name, "__DBGENTRY");
  EXPECT_STREQ(m.names[29].name, "(_INITLINES)");
  platform::run::Modules modules;
  EXPECT_EQ(modules.Register(m), 0);
  EXPECT_EQ(modules.start_name(), "MAIN");
  EXPECT_TRUE(modules.IsRegistered("__DBGENTRY"));
  EXPECT_FALSE(modules.IsRegistered("(_INITLINES)"));
  platform::run::Module old = m;
  old.version = 9;
  EXPECT_EQ(modules.Register(old), 9000);
}

}  // namespace
}  // namespace check
