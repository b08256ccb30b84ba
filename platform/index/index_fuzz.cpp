// libFuzzer target over the path of the check through the tables and the
// index: an item master and a price table made from the input, opened in work
// areas, the index built over C030 as the check builds it, and every price
// description sought in it as the check seeks it, all in a file system held in
// memory.
//
// The input chooses the width of C030 (1 to 300, so keys cut at 256 too) and
// its place in the record, the run size of the sort (so that small tables go
// through sort runs and their merge), the budget of the separator copy (none,
// a few hundred bytes so that deep trees lie below it, or the program's), the
// batch sizes of the seeks resolved ahead, whether the index file is mapped,
// the record counts, every key (from a small alphabet, often a copy, a prefix
// or an extension of an earlier one, so that duplicates and shared beginnings
// are common), the deleted marks ("*", "D", "E", blank or any byte), whether
// DESCRICAO is a character field (narrower than 40 characters, of 40 or
// wider) or a memo field of a DBT, FPT or SMT file, and each memo pointer (the
// one the writer made, blank, or raw bytes). The item master may carry a memo
// field too.
//
// Checked on every input:
// - the index file keeps every rule of the layout (tree_reader.h), has the size
//   that the record count gives, and lists the keys in the order that a stable
//   sort of the same keys gives;
// - after the build the item master stands on the first visible entry;
// - each seek (the check's 40-character keys, made by the program's own rule
//   of src/description_key.h, and keys of other lengths) ends where a scan of
//   that sorted order says, with the found, end-of-file and beginning-of-file
//   flags to match, both when every seek is made on its own and when the
//   seeks are resolved ahead in batches from the program's own forecast over
//   the price table (src/description_forecast.h: for a character field of 40
//   characters or more its first 40 bytes straight into the batch, for a
//   narrower one the keys made of its whole width, for a memo nothing) and
//   from a list for the keys of other lengths; the two walks end in the same
//   states seek by seek;
// - with a character DESCRICAO and a forecast left as it is, no seek differs
//   from its forecast (the price table read ahead gives what the walk reads);
// - no table or memo file changes, no temporary sort file is left, and the only
//   errors raised are read errors of memos behind fuzzed pointers.
//
// Seed corpus: fuzz_corpus/ (inputs of earlier runs, merged down to a small set
// that keeps their coverage).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/index/index.h"
#include "platform/index/testing/tree_reader.h"
#include "platform/run/testing/memory_file_system.h"
#include "platform/tables/testing/current_field.h"
#include "platform/tables/testing/recording_handler.h"
#include "platform/tables/testing/table_writer.h"
#include "src/description_forecast.h"
#include "src/description_key.h"
#include "src/module_name.h"

namespace {

namespace run = platform::run;
namespace tables = platform::tables;
namespace index = platform::index;
using run::Value;
using tables::MemoKind;
using tables::testing::FieldSpec;
using tables::testing::RecordSpec;

#define FUZZ_CHECK(cond)           \
  do {                             \
    if (!(cond)) __builtin_trap(); \
  } while (0)

constexpr uint32_t kMaxRecords = 2000;
constexpr size_t kMaxKeyLength = 256;
constexpr size_t kPageSize = 1024;

// Keys compare as unsigned bytes, as char_traits<char> compares them.
bool KeyLess(const std::string& a, const std::string& b) { return a.compare(b) < 0; }

// The check's key of a description, by the program's rule.
std::string CheckKey(std::string_view d) {
  std::vector<uint8_t> key;
  check::AppendDescriptionKey(d, &key);
  return std::string(key.begin(), key.end());
}

// The check's key block: C030 of the current work area.
class C030Block : public run::Block {
 public:
  explicit C030Block(tables::WorkAreas& areas) : areas_(areas) {}
  Value Eval(std::span<const Value>) override {
    return tables::testing::CurrentField(areas_, "C030").value_or(Value());
  }

 private:
  tables::WorkAreas& areas_;
};

// A key from the input: new bytes of a small alphabet (blanks, control bytes,
// bytes from 128 up, case), or an earlier key copied, cut or extended.
std::string NextKey(FuzzedDataProvider& in, const std::vector<std::string>& earlier) {
  static constexpr char kAlphabet[] = {'A', 'B', 'a', ' ', '\0', '\x01', '\x7f', '\x80', '\xff'};
  auto fresh = [&](size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += kAlphabet[in.ConsumeIntegralInRange<size_t>(0, 8)];
    return s;
  };
  const int how = earlier.empty() ? 0 : in.ConsumeIntegralInRange(0, 3);
  if (how == 0) return fresh(in.ConsumeIntegralInRange<size_t>(0, 12));
  std::string base = earlier[in.ConsumeIntegralInRange<size_t>(0, earlier.size() - 1)];
  if (how == 1) return base;
  if (how == 2) return base.substr(0, in.ConsumeIntegralInRange<size_t>(0, base.size()));
  return base + fresh(in.ConsumeIntegralInRange<size_t>(1, 6));
}

char NextMark(FuzzedDataProvider& in) {
  static constexpr char kMarks[] = {' ', ' ', ' ', '*', 'D', 'E'};
  uint8_t pick = in.ConsumeIntegral<uint8_t>();
  return pick < 240 ? kMarks[pick % 6] : static_cast<char>(pick);
}

bool MarkedDeleted(char mark) { return mark == '*' || mark == 'D'; }

// Overwrites some memo pointers (the `width` bytes at `offset` in each record)
// with blanks or raw bytes. Returns, per record, whether its pointer is still
// the writer's.
std::vector<bool> FuzzMemoPointers(FuzzedDataProvider& in, std::vector<uint8_t>& dbf,
                                   size_t record_length, size_t offset, size_t width) {
  const size_t header_length = tables::LoadLe16(&dbf[tables::kHeaderLengthOffset]);
  const size_t records = (dbf.size() - header_length) / record_length;
  std::vector<bool> intact(records, true);
  for (size_t r = 0; r < records; ++r) {
    const int how = in.ConsumeIntegralInRange(0, 7);
    if (how < 6) continue;
    uint8_t* p = dbf.data() + header_length + r * record_length + offset;
    for (size_t i = 0; i < width; ++i) p[i] = how == 6 ? ' ' : in.ConsumeIntegral<uint8_t>();
    intact[r] = false;
  }
  return intact;
}

struct Item {
  std::string key;  // the key as the index holds it: L bytes
  uint32_t record = 0;
  bool deleted = false;
};

// Where a seek of `value` must end: the first visible entry, in the sorted
// order, whose key begins with the value's first n bytes (n the smaller of its
// length and L, the rest of a shorter value being blanks that take no part).
const Item* Expected(const std::vector<Item>& sorted, const std::string& value, size_t l) {
  const size_t n = std::min(value.size(), l);
  for (const Item& e : sorted) {
    if (!e.deleted && e.key.compare(0, n, value, 0, n) == 0) return &e;
  }
  return nullptr;
}

struct ItemMaster {
  int width = 0;          // of C030
  size_t l = 0;           // the key length: the width, at most 256
  uint32_t run_size = 0;  // of the sort; 0: the rule
  std::vector<std::string> keys;
  std::vector<char> marks;
  tables::testing::TableBytesResult files;
};

ItemMaster MakeItemMaster(FuzzedDataProvider& in) {
  ItemMaster t;
  t.width = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 60) : in.ConsumeIntegralInRange(1, 300);
  t.l = std::min(static_cast<size_t>(t.width), kMaxKeyLength);
  t.run_size = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<uint32_t>(1, 64);
  std::vector<FieldSpec> fields;
  if (in.ConsumeBool()) fields.push_back({"C001", 'C', in.ConsumeIntegralInRange(1, 30)});
  const size_t key_field = fields.size();
  fields.push_back({"c030", 'C', t.width});  // names are read in upper case
  const bool memo = in.ConsumeBool();
  if (memo) fields.push_back({"NOTA", 'M', 10});
  const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(0, kMaxRecords);
  std::vector<RecordSpec> records;
  for (uint32_t r = 0; r < n; ++r) {
    t.keys.push_back(NextKey(in, t.keys));
    t.marks.push_back(NextMark(in));
    RecordSpec rec{std::vector<std::string>(fields.size()), t.marks.back()};
    rec.values[key_field] = t.keys.back();
    if (memo && in.ConsumeBool()) rec.values.back() = t.keys.back();
    records.push_back(rec);
  }
  t.files = tables::testing::TableBytes(fields, records);
  if (memo) {
    size_t record_length = 1;
    for (const FieldSpec& f : fields) record_length += static_cast<size_t>(f.length);
    FuzzMemoPointers(in, t.files.dbf, record_length, record_length - 10, 10);
  }
  return t;
}

struct PriceTable {
  std::vector<std::string> descriptions;  // as DESCRICAO reads while its pointer is intact
  std::vector<char> marks;
  std::vector<bool> intact;
  bool memo = false;  // DESCRICAO is a memo field
  tables::testing::TableBytesResult files;
};

// The price table's kind of DESCRICAO, its width and its record count, taken
// from the input before the item master, which may use up the rest of it:
// every shape of the price table, the forecast's two paths among them, is
// then in reach of short inputs too.
struct PriceShape {
  uint8_t version = 0x03;
  bool memo = false;
  int width = 1;
  uint32_t count = 0;
};

PriceShape MakePriceShape(FuzzedDataProvider& in) {
  static constexpr uint8_t kVersions[] = {0x03, 0x83, 0xF5, 0xE5};  // none, DBT, FPT, SMT
  PriceShape shape;
  shape.version = kVersions[in.ConsumeIntegralInRange(0, 3)];
  shape.memo = shape.version != 0x03;
  // A character field narrower than the check's keys, as wide or wider: from
  // 40 characters on, the forecast takes the keys straight from the field's
  // first 40 bytes, below that it makes them of the whole field.
  shape.width = shape.version == 0xF5 && in.ConsumeBool() ? 4 : 10;
  if (!shape.memo) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
      case 0:
        shape.width = in.ConsumeIntegralInRange(1, 39);
        break;
      case 1:
        shape.width = 40;
        break;
      default:
        shape.width = in.ConsumeIntegralInRange(41, 80);
        break;
    }
  }
  shape.count = in.ConsumeIntegralInRange<uint32_t>(0, 200);
  return shape;
}

PriceTable MakePriceTable(FuzzedDataProvider& in, const PriceShape& shape,
                          const std::vector<std::string>& item_keys) {
  const uint8_t version = shape.version;
  const bool memo = shape.memo;
  const int width = shape.width;
  const uint32_t count = shape.count;
  PriceTable t;
  t.memo = memo;
  std::vector<RecordSpec> records;
  for (uint32_t r = 0; r < count; ++r) {
    std::string d = NextKey(in, item_keys);
    // Blanks after the key, up to and beyond the 40 characters of the check.
    if (in.ConsumeBool()) d.resize(d.size() + in.ConsumeIntegralInRange<size_t>(0, 50), ' ');
    if (memo && d.empty()) d = "A";  // an empty memo has no pointer to fuzz
    t.marks.push_back(NextMark(in));
    records.push_back(RecordSpec{{d}, t.marks.back()});
    if (!memo) {  // a character field reads its full width
      d.resize(std::min(d.size(), static_cast<size_t>(width)));
      d.resize(static_cast<size_t>(width), ' ');
    }
    t.descriptions.push_back(d);
  }
  tables::testing::TableOptions options = tables::testing::WithVersion(version);
  options.memo_block_size = in.ConsumeBool() ? 1 : 64;
  t.files = tables::testing::TableBytes({{"DESCRICAO", memo ? 'M' : 'C', width}}, records, options);
  t.intact.assign(count, true);
  if (memo) {
    const auto w = static_cast<size_t>(width);
    t.intact = FuzzMemoPointers(in, t.files.dbf, 1 + w, 1, w);
  }
  return t;
}

// The order that a plain stable sort of the same keys gives.
std::vector<Item> SortedOrder(const ItemMaster& t) {
  std::vector<Item> sorted;
  for (size_t r = 0; r < t.keys.size(); ++r) {
    std::string k = t.keys[r].substr(0, std::min(t.keys[r].size(), t.l));
    k.resize(t.l, ' ');
    sorted.push_back(Item{k, static_cast<uint32_t>(r + 1), MarkedDeleted(t.marks[r])});
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Item& a, const Item& b) { return KeyLess(a.key, b.key); });
  return sorted;
}

// The index file: every rule of the layout, the size that N gives, and the
// keys in the sorted order.
void CheckIndexFile(const std::vector<uint8_t>& ntx, const std::vector<Item>& sorted, size_t l) {
  index::testing::TreeDump tree = index::testing::ReadTree(ntx);
  FUZZ_CHECK(tree.problems.empty());
  FUZZ_CHECK(tree.key_length == l && tree.counter == 1 && tree.key_text == "c030");
  FUZZ_CHECK(tree.entries.size() == sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    FUZZ_CHECK(tree.entries[i].key == sorted[i].key && tree.entries[i].record == sorted[i].record);
  }
  // M = 1,022 div (L + 10) - 1, less 1 more when odd and above 2.
  uint64_t max_keys = 1022 / (l + 10) - 1;
  if (max_keys % 2 == 1 && max_keys > 2) --max_keys;
  const uint64_t fanout = max_keys + 1;
  uint64_t pages = sorted.empty() ? 1 : 0;
  for (uint64_t u = sorted.size(); u >= 1; u /= fanout) pages += u / fanout + 1;
  FUZZ_CHECK(ntx.size() == kPageSize * (pages + 1));
}

// The program's forecast over the price table, as the program attaches it,
// with now and then one key made wrong.
class WalkForecast : public index::SeekForecast {
 public:
  // `lie`: the position (from the start of the walk) of a forecast key that
  // is made wrong, or SIZE_MAX.
  WalkForecast(tables::WorkAreas& areas, size_t lie) : program_(areas), lie_(lie) {}
  size_t Forecast(size_t max, size_t* width, std::vector<uint8_t>* values) override {
    const size_t start = values->size();
    const size_t given = program_.Forecast(max, width, values);
    FUZZ_CHECK(values->size() == start + given * *width);
    if (lie_ >= walked && lie_ - walked < given) {
      uint8_t& first = (*values)[start + (lie_ - walked) * *width];
      first = static_cast<uint8_t>(first ^ 1);
    }
    return given;
  }
  size_t walked = 0;  // seeks of the walk made so far

 private:
  check::DescriptionForecast program_;
  size_t lie_;
};

// The keys of the seeks beyond the walk, from a list: the seek to come is
// `next`; each forecast gives the keys of its length that follow.
class ListForecast : public index::SeekForecast {
 public:
  explicit ListForecast(const std::vector<std::string>& keys) : keys_(keys) {}
  size_t Forecast(size_t max, size_t* width, std::vector<uint8_t>* values) override {
    if (next >= keys_.size()) return 0;
    *width = keys_[next].size();
    size_t given = 0;
    for (; given < max && next + given < keys_.size() && keys_[next + given].size() == *width;
         ++given) {
      values->insert(values->end(), keys_[next + given].begin(), keys_[next + given].end());
    }
    return given;
  }
  size_t next = 0;

 private:
  const std::vector<std::string>& keys_;
};

// Where the item master stands after a seek.
struct After {
  bool found, eof, bof;
  uint32_t recno;
  bool operator==(const After&) const = default;
};

struct Inputs {
  ItemMaster item;
  PriceTable price;
  std::vector<std::string> extra_seeks;
  std::vector<Item> sorted;
  index::Options options;
  size_t lie = SIZE_MAX;
};

// The check's path through tables and index, with every seek made on its own
// or resolved ahead; every state checked against the sorted order.
std::vector<After> RunCheck(const Inputs& in, bool ahead) {
  const ItemMaster& item = in.item;
  const PriceTable& price = in.price;
  const std::vector<Item>& sorted = in.sorted;
  const uint32_t n = static_cast<uint32_t>(item.keys.size());

  run::MemoryFileSystem fs;
  auto add = [&](const std::string& base, const tables::testing::TableBytesResult& t) {
    fs.files[base + ".dbf"] = std::make_shared<std::vector<uint8_t>>(t.dbf);
    if (t.memo_kind == MemoKind::kNone) return std::string();
    std::string memo = base + tables::testing::MemoExtension(t.memo_kind);
    fs.files[memo] = std::make_shared<std::vector<uint8_t>>(t.memo);
    return memo;
  };
  add("m206", item.files);
  const std::string price_memo = add("qvt_precos", price.files);
  std::map<std::string, std::vector<uint8_t>> originals;
  for (const auto& [name, bytes] : fs.files) originals[name] = *bytes;

  // The run, as far as the check's operations go.
  run::Run run;
  platform::errors::ErrorSystem errors(run);
  platform::settings::Settings settings(errors);
  settings.Set(platform::settings::kDeleted, Value::String("ON"));
  auto handler = tables::testing::RecordingHandler::Install(errors);
  handler->otherwise = tables::testing::RecordingHandler::Answer::kGiveUp;
  run::FrameGuard main_frame(run.stack(), "MAIN", 33, check::kModuleName);
  tables::WorkAreas areas(run, settings, errors, fs);
  index::Indexes indexes(run, settings, errors, areas, in.options);
  WalkForecast walk_forecast(areas, in.lie);
  ListForecast extra_forecast(in.extra_seeks);
  if (ahead) indexes.SetSeekForecast(&walk_forecast);

  auto use = [&](const char* table, const char* alias) {
    areas.SelectArea(Value::String("0"));
    Value args[] = {Value::Logical(false), Value(),
                    Value::String(table),  Value::String(alias),
                    Value::Logical(false), Value::Logical(false)};
    Value opened = areas.UseArea(args);
    FUZZ_CHECK(opened.is_logical() && opened.logical());
  };
  use("m206", "it");
  {
    Value args[] = {Value::String("m206"), Value::String("c030"),
                    Value::MakeBlock(std::make_shared<C030Block>(areas)), Value()};
    FUZZ_CHECK(indexes.CreateIndex(args).is_nil());
  }
  FUZZ_CHECK(handler->records.empty());
  tables::WorkArea* it = areas.current();
  FUZZ_CHECK(it != nullptr && it->order_number() == 1);
  CheckIndexFile(*fs.files.at("m206.ntx"), sorted, item.l);

  // The item master at the top of the order, and after each seek.
  {
    const Item* top = Expected(sorted, "", item.l);
    FUZZ_CHECK(it->recno() == (top != nullptr ? top->record : n + 1));
    FUZZ_CHECK(it->eof() == (top == nullptr));
  }
  std::vector<After> states;
  auto seek = [&](const std::string& value) {
    areas.SelectArea(Value::String("it"));
    Value focus = Value::Integer(1);
    indexes.OrdSetFocus(std::span<const Value>(&focus, 1));
    Value args[3] = {Value::String(value), Value(), Value()};
    Value r = indexes.Seek(args);
    const Item* want = Expected(sorted, value, item.l);
    FUZZ_CHECK(r.is_logical() && r.logical() == (want != nullptr));
    FUZZ_CHECK(indexes.Found() == (want != nullptr));
    FUZZ_CHECK(it->recno() == (want != nullptr ? want->record : n + 1));
    FUZZ_CHECK(it->eof() == (want == nullptr));
    FUZZ_CHECK(it->bof() == (want == nullptr && n == 0));
    states.push_back(After{indexes.Found(), it->eof(), it->bof(), it->recno()});
  };

  // The check's walk over the visible price records.
  use("qvt_precos", "pr");
  areas.GoTop();
  const size_t count = price.marks.size();
  size_t next = 0;
  auto pass_hidden = [&] {
    while (next < count && MarkedDeleted(price.marks[next])) ++next;
  };
  pass_hidden();
  while (!areas.Eof()) {
    FUZZ_CHECK(areas.Recno() == next + 1);
    const size_t errors_before = handler->records.size();
    Value d = areas.AliasedField("PR", "DESCRICAO");
    if (handler->records.size() != errors_before) {
      // Only a memo behind a fuzzed pointer may fail to be read.
      FUZZ_CHECK(!price.intact[next]);
      for (size_t e = errors_before; e < handler->records.size(); ++e) {
        const platform::errors::ErrorRecord& rec = handler->records[e];
        FUZZ_CHECK(rec.subsystem == "DBFNTX" && rec.gencode == 23 && rec.subcode == 1010 &&
                   rec.filename == price_memo);
      }
    } else {
      FUZZ_CHECK(d.is_string());
      if (price.intact[next]) FUZZ_CHECK(d.string() == price.descriptions[next]);
      seek(CheckKey(d.string()));
    }
    ++walk_forecast.walked;
    areas.SelectArea(Value::String("pr"));
    Value one = Value::Integer(1);
    areas.Skip(std::span<const Value>(&one, 1));
    ++next;
    pass_hidden();
  }
  FUZZ_CHECK(next == count);
  if (ahead) {
    // A character field read ahead gives what the walk reads.
    if (!price.memo && in.lie == SIZE_MAX) FUZZ_CHECK(indexes.seek_ahead_counts().dropped == 0);
    indexes.SetSeekForecast(&extra_forecast);
  }
  for (const std::string& value : in.extra_seeks) {
    seek(value);
    ++extra_forecast.next;
  }

  areas.CloseAll();
  // Nothing written but the index file, nothing left in the temporary directory.
  FUZZ_CHECK(fs.files.size() == originals.size() + 1);
  for (const auto& [name, bytes] : originals) FUZZ_CHECK(*fs.files.at(name) == bytes);
  return states;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Inputs inputs;
  const PriceShape price_shape = MakePriceShape(in);
  inputs.item = MakeItemMaster(in);
  inputs.price = MakePriceTable(in, price_shape, inputs.item.keys);
  inputs.options.sort.run_size = inputs.item.run_size;
  // The seeks: the separator copy none, small (deep trees below it) or the
  // program's; small batches; the index read through a mapping or not; now
  // and then one forecast key wrong.
  index::SeekTuning& seek = inputs.options.seek;
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      seek.separator_budget = 0;
      break;
    case 1:
    case 2:
      seek.separator_budget = in.ConsumeIntegralInRange<size_t>(1, 4096);
      break;
    default:
      break;
  }
  seek.use_mapping = in.ConsumeIntegralInRange(0, 3) != 0;
  seek.first_batch = in.ConsumeIntegralInRange<size_t>(1, 16);
  seek.largest_batch = seek.first_batch * in.ConsumeIntegralInRange<size_t>(1, 8);
  if (in.ConsumeIntegralInRange(0, 7) == 0) inputs.lie = in.ConsumeIntegralInRange<size_t>(0, 200);
  // Seeks beyond the check's: keys of any length, from the item keys and fresh.
  while (in.remaining_bytes() > 0 && inputs.extra_seeks.size() < 64)
    inputs.extra_seeks.push_back(NextKey(in, inputs.item.keys));
  inputs.sorted = SortedOrder(inputs.item);

  const std::vector<After> plain = RunCheck(inputs, false);
  const std::vector<After> ahead = RunCheck(inputs, true);
  FUZZ_CHECK(plain == ahead);
  return 0;
}
