// The check's walk with its seeks resolved ahead, against the same walk seek
// by seek, over real tables on disk: after every price record the work area
// "it" must stand exactly where the plain seek leaves it.
#include "src/description_forecast.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include "platform/console/console.h"
#include "platform/console/terminal.h"
#include "platform/index/index.h"
#include "platform/tables/testing/current_field.h"
#include "platform/tables/testing/table_env.h"
#include "src/check.h"
#include "src/platform_operations.h"

namespace check {
namespace {

using platform::run::Value;
using platform::tables::testing::RecordSpec;

// The key block: C030 of the current work area.
class C030Block : public platform::run::Block {
 public:
  explicit C030Block(platform::tables::WorkAreas& areas) : areas_(areas) {}
  Value Eval(std::span<const Value>) override {
    return platform::tables::testing::CurrentField(areas_, "C030").value_or(Value());
  }

 private:
  platform::tables::WorkAreas& areas_;
};

// The state of "it" after one seek, and how many errors the run had by then.
struct After {
  uint32_t recno;
  bool eof, bof, found;
  size_t errors;
  friend bool operator==(const After&, const After&) = default;
};

struct Tables {
  int key_width;          // C030
  int description_width;  // DESCRICAO
  std::vector<std::string> items;
  std::set<uint32_t> deleted_items;
  std::vector<std::string> prices;
  std::set<uint32_t> deleted_prices;
};

Tables Generate(int key_width, int description_width, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* kWords[] = {"PARAFUSO", "PORCA", "ARRUELA", "BUCHA", "PREGO", "REBITE"};
  Tables t{key_width, description_width, {}, {}, {}, {}};
  auto description = [&] {
    std::string d = std::string(kWords[rng() % 6]) + " " + std::to_string(rng() % 900) + "MM";
    // Now and then one that fills the field, so that what lies past the 40th
    // character (or past a narrower key) plays its part.
    if (rng() % 5 == 0) d += std::string(60, static_cast<char>('A' + rng() % 3));
    return d;
  };
  for (int i = 0; i < 1800; ++i) {
    std::string d = description();
    t.items.push_back(d);
    // Duplicates, the first of them often deleted.
    if (rng() % 8 == 0) {
      if (rng() % 2 == 0) t.deleted_items.insert(static_cast<uint32_t>(t.items.size()));
      t.items.push_back(d);
    }
    if (rng() % 25 == 0) t.deleted_items.insert(static_cast<uint32_t>(t.items.size()));
  }
  t.items.back() = "ZZZZ LAST";
  t.deleted_items.insert(static_cast<uint32_t>(t.items.size()));  // the last key, deleted
  for (int i = 0; i < 6000; ++i) {
    switch (rng() % 10) {
      case 0:
        t.prices.push_back(description());  // mostly a miss
        break;
      case 1:
        t.prices.push_back(i % 2 ? "\x01 BEFORE THE FIRST" : "\xff AFTER THE LAST");
        break;
      case 2:
        t.prices.push_back("ZZZZ LAST");
        break;
      default:
        t.prices.push_back(t.items[rng() % t.items.size()]);
    }
    if (rng() % 30 == 0) t.deleted_prices.insert(static_cast<uint32_t>(t.prices.size()));
  }
  return t;
}

// How many of the check's seeks a batch can answer over these tables: every
// seek but those whose first matching entry in index order belongs to a
// record marked deleted (that seek passes over records itself).
size_t SeeksABatchCanAnswer(const Tables& t) {
  const auto l = static_cast<size_t>(t.key_width);
  const size_t n = std::min(l, kKeyWidth);
  // The first entry in index order (key, then record) for each compared prefix.
  std::map<std::string, std::pair<std::string, uint32_t>> first;
  for (size_t i = 0; i < t.items.size(); ++i) {
    std::string key = t.items[i].substr(0, l);
    key.resize(l, ' ');
    auto entry = std::make_pair(key, static_cast<uint32_t>(i + 1));
    auto [at, added] = first.emplace(key.substr(0, n), entry);
    if (!added && entry < at->second) at->second = entry;
  }
  size_t answerable = 0;
  for (size_t i = 0; i < t.prices.size(); ++i) {
    if (t.deleted_prices.count(static_cast<uint32_t>(i + 1))) continue;
    std::string field = t.prices[i].substr(0, static_cast<size_t>(t.description_width));
    field.resize(static_cast<size_t>(t.description_width), ' ');
    std::string key = field.substr(0, kKeyWidth);
    key.resize(kKeyWidth, ' ');
    auto match = first.find(key.substr(0, n));
    if (match == first.end() || !t.deleted_items.count(match->second.second)) ++answerable;
  }
  return answerable;
}

// Where record n (from 1) of a one-field table of that width starts.
off_t RecordOffset(int width, size_t n) {
  return 32 + 32 + 1 + static_cast<off_t>(n - 1) * (width + 1);
}

class ForecastWalk : public platform::tables::testing::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    SetDeleted(true);
  }

  void Write(const Tables& t) {
    std::vector<RecordSpec> items, prices;
    for (size_t i = 0; i < t.items.size(); ++i) {
      items.push_back(RecordSpec{{t.items[i]},
                                 t.deleted_items.count(static_cast<uint32_t>(i + 1)) ? '*' : ' '});
    }
    for (size_t i = 0; i < t.prices.size(); ++i) {
      prices.push_back(RecordSpec{
          {t.prices[i]}, t.deleted_prices.count(static_cast<uint32_t>(i + 1)) ? '*' : ' '});
    }
    platform::tables::testing::MakeTable(dir_, "m206", {{"C030", 'C', t.key_width}}, items);
    platform::tables::testing::MakeTable(dir_, "qvt_precos",
                                         {{"DESCRICAO", 'C', t.description_width}}, prices);
  }

  // MAIN's loop from the opening of the tables to the end of the price table.
  // `between` runs after the index build, before the walk.
  // `key_of` turns the description key as MAIN makes it into what is sought.
  std::vector<After> Walk(bool ahead, const std::function<void()>& between = {},
                          const std::function<std::string(std::string, size_t)>& key_of = {}) {
    platform::index::Indexes indexes(run_, settings_, errors_, areas_);
    DescriptionForecast forecast(areas_);
    if (ahead) indexes.SetSeekForecast(&forecast);
    handler_->records.clear();
    SelectNumber(0);
    EXPECT_TRUE(Use("m206", "it"));
    Value build[4] = {Value::String("m206"), Value::String("c030"),
                      Value::MakeBlock(std::make_shared<C030Block>(areas_)), Value()};
    indexes.CreateIndex(build);
    SelectNumber(0);
    EXPECT_TRUE(Use("qvt_precos", "pr"));
    if (between) between();
    std::vector<After> states;
    Select("pr");
    areas_.GoTop();
    while (!areas_.Eof() && states.size() < 20000) {
      Value description = areas_.AliasedField("PR", "DESCRICAO");
      std::string key = description.is_string() ? description.string() : std::string();
      key.resize(kKeyWidth, ' ');
      if (key_of) key = key_of(key, states.size());
      Select("it");
      Value focus[1] = {Value::Integer(1)};
      indexes.OrdSetFocus(focus);
      Value seek[3] = {Value::String(key), Value(), Value()};
      indexes.Seek(seek);
      states.push_back(After{areas_.Recno(), areas_.Eof(), areas_.Bof(), indexes.Found(),
                             handler_->records.size()});
      Select("pr");
      Skip(1);
    }
    resolved_ahead_ = indexes.seek_ahead_counts().resolved;
    areas_.CloseAll();
    return states;
  }

  uint64_t resolved_ahead_ = 0;
};

// Key and description widths on both sides of 40, where the key is cut or
// filled.
struct KeyWidths {
  const char* name;
  int key_width, description_width;
};
constexpr KeyWidths kKeyWidths[] = {
    {"keys of 40, descriptions of 40", 40, 40},
    {"keys longer than 40, descriptions shorter", 56, 33},
    {"keys shorter than 40, descriptions longer", 30, 48},
};

TEST_F(ForecastWalk, ResolvedAheadLeavesItWhereEachSeekLeavesIt) {
  for (const auto& c : kKeyWidths) {
    for (bool mapped : {true, false}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(mapped ? "mapped" : "read");
      fs_.set_mapping(mapped);
      Write(Generate(c.key_width, c.description_width, 11));
      std::vector<After> plain = Walk(false);
      EXPECT_EQ(resolved_ahead_, 0u);
      std::vector<After> ahead = Walk(true);
      // Most seeks came from a batch: not those whose first match is deleted.
      EXPECT_GT(resolved_ahead_, plain.size() * 3 / 4);
      ASSERT_EQ(ahead.size(), plain.size());
      for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(ahead[i], plain[i]) << "price " << i;
      size_t found = 0;
      for (const After& a : plain) found += a.found;
      EXPECT_GT(found, plain.size() / 2);
      EXPECT_LT(found, plain.size());
      EXPECT_EQ(plain.back().errors, 0u);
    }
  }
}

TEST_F(ForecastWalk, ReadsThatFailAheadFailAtTheirOwnSeek) {
  Tables t = Generate(40, 40, 3);
  struct {
    const char* name;
    std::function<void()> damage;
  } kCases[] = {
      // The walk runs into the end of the price table, which the forecast
      // read ahead of it.
      {"price table cut after its opening",
       [&] { ASSERT_EQ(::truncate("qvt_precos.dbf", RecordOffset(40, 2000) + 10), 0); }},
      // Index pages that the batches read ahead are gone.
      {"index file cut after the build", [&] { ASSERT_EQ(::truncate("m206.ntx", 40 * 1024), 0); }},
  };
  fs_.set_mapping(true);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Write(t);
    std::vector<After> plain = Walk(false, c.damage);
    ASSERT_GT(plain.back().errors, 0u);
    Write(t);
    std::vector<After> ahead = Walk(true, c.damage);
    ASSERT_EQ(ahead.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(ahead[i], plain[i]) << "price " << i;
  }
}

TEST_F(ForecastWalk, DeletedMarksReadByTheBuildStandForTheRun) {
  // No item is deleted, so every seek is resolved ahead; the item master
  // then loses half its records, which a seek made on its own would read.
  Tables t = Generate(40, 40, 7);
  t.deleted_items.clear();
  fs_.set_mapping(true);
  Write(t);
  std::vector<After> whole = Walk(true);
  Write(t);
  std::vector<After> cut = Walk(true, [&] {
    ASSERT_EQ(::truncate("m206.dbf", RecordOffset(40, t.items.size() / 2) + 10), 0);
  });
  EXPECT_EQ(resolved_ahead_, whole.size());
  ASSERT_EQ(cut.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(cut[i], whole[i]) << "price " << i;
  EXPECT_EQ(cut.back().errors, 0u);
}

TEST_F(ForecastWalk, SeeksThatDifferFromTheForecastAreMadeOnTheirOwn) {
  struct {
    const char* name;
    std::function<std::string(std::string, size_t)> key_of;
    bool any_ahead;
  } kCases[] = {
      {"every key shorter than the forecast's",
       [](std::string k, size_t) { return k.substr(0, 12); }, false},
      {"one key in a hundred another one",
       [](std::string k, size_t i) { return i % 100 == 99 ? std::string("PORCA 1MM") : k; }, true},
  };
  fs_.set_mapping(true);
  Write(Generate(40, 40, 5));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<After> plain = Walk(false, {}, c.key_of);
    std::vector<After> ahead = Walk(true, {}, c.key_of);
    EXPECT_EQ(resolved_ahead_ > 0, c.any_ahead);
    ASSERT_EQ(ahead.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(ahead[i], plain[i]) << "price " << i;
  }
}

// The check's own MAIN, with the program's operations and the forecast the
// program attaches: every seek of its walk is the one forecast, and a batch
// answers every seek that the tables let it answer.
TEST_F(ForecastWalk, MainsSeeksAreTheOnesForecast) {
  fs_.set_mapping(true);
  for (const auto& c : kKeyWidths) {
    SCOPED_TRACE(c.name);
    const Tables t = Generate(c.key_width, c.description_width, 13);
    Write(t);
    SetDeleted(false);  // MAIN switches it on itself
    platform::index::Indexes indexes(run_, settings_, errors_, areas_);
    DescriptionForecast forecast(areas_);
    indexes.SetSeekForecast(&forecast);
    platform::console::Console console(run_, settings_, errors_, {});  // the null console
    PlatformOperations ops(settings_, console, areas_, indexes);
    Check check(run_, errors_, ops);
    handler_->records.clear();
    check.Main({});
    EXPECT_TRUE(handler_->records.empty());
    const platform::index::SeekAheadCounts counts = indexes.seek_ahead_counts();
    EXPECT_EQ(counts.dropped, 0u);
    EXPECT_GE(counts.resolved, SeeksABatchCanAnswer(t));
    EXPECT_EQ(counts.resolved + counts.unresolved, t.prices.size() - t.deleted_prices.size());
    areas_.CloseAll();
  }
}

}  // namespace
}  // namespace check
