// ORDSETFOCUS, DBSEEK and FOUND on a freshly built index.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/index/testing/index_env.h"

namespace platform::index {
namespace {

using testing::IndexEnv;

std::string Pad(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

struct Outcome {
  bool found;
  uint32_t recno;
  bool eof;
  bool bof;
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{found " << o.found << ", recno " << o.recno << ", eof " << o.eof << ", bof "
              << o.bof << "}";
  }
};

Outcome SeekIn(IndexEnv& env, const std::string& key) {
  Value r = env.Seek(key);
  EXPECT_TRUE(r.is_logical());
  EXPECT_EQ(r.logical(), env.Ops().Found());
  return Outcome{env.Ops().Found(), env.area->recno(), env.area->eof(), env.area->bof()};
}

Outcome Miss(uint32_t n) { return Outcome{false, n + 1, true, n == 0}; }
Outcome Hit(uint32_t r) { return Outcome{true, r, false, false}; }

void BuildTable(IndexEnv& env, int width, const std::vector<std::string>& keys,
                const std::set<uint32_t>& deleted = {}) {
  env.UseTable(width, keys, deleted);
  env.Build();
  ASSERT_EQ(env.area->order_number(), 1);
}

// 6,000 random item keys "W<n>", a quarter with trailing q's and a third of
// the records deleted, and 1,500 probes, some of them in no key; every probe
// padded to 40, or, with `some_unpadded`, half of them left as they are.
struct Items {
  std::vector<std::string> keys;
  std::set<uint32_t> deleted;
  std::vector<std::string> probes;
};
Items RandomItems(std::mt19937& rng, bool some_unpadded) {
  Items out;
  for (int i = 0; i < 6000; ++i) {
    std::string k = "W" + std::to_string(rng() % 2500);
    if (rng() % 4 == 0) k += std::string(static_cast<size_t>(rng() % 40), 'q');
    out.keys.push_back(k);
    if (rng() % 3 == 0) out.deleted.insert(static_cast<uint32_t>(i + 1));
  }
  for (int i = 0; i < 1500; ++i) {
    std::string k = "W" + std::to_string(rng() % 2700);
    if (rng() % 5 == 0) k += "q";
    out.probes.push_back(!some_unpadded || rng() % 2 ? Pad(k, 40) : k);
  }
  return out;
}

TEST(Seek, DescriptionKeysAgainstFortyCharacterKeys) {
  IndexEnv env;
  BuildTable(env, 40,
             {"PARAFUSO", "PARAFUSO SEXTAVADO 10MM", "Porca", "ARRUELA  ", " ARRUELA",
              std::string(40, 'X'), "caf\xe9", "\x01\x02", "\xff"});
  struct {
    const char* name;
    std::string key;
    Outcome want;
  } kCases[] = {
      {"exact", Pad("PARAFUSO SEXTAVADO 10MM", 40), Hit(2)},
      {"longer than 40, first 40 equal", std::string(40, 'X') + "TAIL", Hit(6)},
      {"trailing blanks match", Pad("ARRUELA", 40), Hit(4)},
      {"a leading blank differs", Pad("  ARRUELA", 40), Miss(9)},
      {"case differs", Pad("porca", 40), Miss(9)},
      {"accent differs", Pad("cafe", 40), Miss(9)},
      {"high byte", Pad("caf\xe9", 40), Hit(7)},
      {"control bytes", Pad("\x01\x02", 40), Hit(8)},
      {"byte 255", Pad("\xff", 40), Hit(9)},
      {"common beginning: only the exact 8 characters", Pad("PARAFUSO", 40), Hit(1)},
      {"beyond every key", Pad("\xff\xff", 40), Miss(9)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SeekIn(env, c.key), c.want);
  }
  // Without "PARAFUSO" itself, its blanks do not find the longer description.
  IndexEnv other;
  BuildTable(other, 40, {"PARAFUSO SEXTAVADO"});
  EXPECT_EQ(SeekIn(other, Pad("PARAFUSO", 40)), Miss(1));
}

TEST(Seek, WiderAndNarrowerKeys) {
  IndexEnv wide;
  // L = 50: keys that agree in 40 characters come in the order of their full keys.
  std::string base(40, 'D');
  BuildTable(wide, 50, {base + "ZZ", base + "AA", base + "MM", std::string(40, 'C')});
  EXPECT_EQ(SeekIn(wide, base), Hit(2));

  IndexEnv narrow;
  BuildTable(narrow, 30, {std::string(30, 'N'), "OTHER"});
  EXPECT_EQ(SeekIn(narrow, std::string(30, 'N') + "0123456789"), Hit(1));
  EXPECT_EQ(SeekIn(narrow, Pad("OTHER", 40)), Hit(2));
}

TEST(Seek, DeletedRecordsArePassedOverInIndexOrder) {
  struct {
    const char* name;
    std::vector<std::string> keys;
    std::set<uint32_t> deleted;
    std::string seek;
    Outcome want;
  } kCases[] = {
      {"only deleted records carry the key",
       {"A", "B", "C"},
       {2},
       "B",
       Outcome{false, 4, true, false}},
      {"the lower-numbered one deleted", {"B", "A", "B"}, {1}, "B", Hit(3)},
      {"all with the key deleted, another key follows", {"B", "B", "C"}, {1, 2}, "B", Miss(3)},
      {"the last key matches and is deleted", {"A", "Z"}, {2}, "Z", Outcome{false, 3, true, false}},
      {"found after passing several", {"K", "K", "K", "K"}, {1, 2, 3}, "K", Hit(4)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IndexEnv env;
    BuildTable(env, 40, c.keys, c.deleted);
    EXPECT_EQ(SeekIn(env, Pad(c.seek, 40)), c.want);
  }
}

TEST(Seek, DeletedRecordsAreFoundWhenDeletedIsOff) {
  IndexEnv env;
  BuildTable(env, 40, {"A", "B"}, {2});
  env.settings.Set(settings::kDeleted, Value::String("OFF"));
  EXPECT_EQ(SeekIn(env, Pad("B", 40)), Hit(2));
}

TEST(Seek, EmptyItemMasterMissesEverySeek) {
  IndexEnv env;
  BuildTable(env, 40, {});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(SeekIn(env, Pad("ANY", 40)), (Outcome{false, 1, true, true}));
  }
}

// Keys in inner pages, keys right after the last key of a leaf, and a long
// run of deleted records spanning leaves and inner pages.
TEST(Seek, InnerPageKeysAndStepsAcrossLeaves) {
  IndexEnv env;
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back("K" + std::to_string(100000 + i));
  std::set<uint32_t> deleted;
  for (uint32_t r = 300; r < 700; ++r) deleted.insert(r);
  BuildTable(env, 40, keys, deleted);
  for (int i = 0; i < 1000; ++i) {
    uint32_t r = static_cast<uint32_t>(i + 1);
    Outcome want = deleted.count(r) ? Miss(1000) : Hit(r);
    ASSERT_EQ(SeekIn(env, Pad(keys[static_cast<size_t>(i)], 40)), want)
        << keys[static_cast<size_t>(i)];
  }
}

// The model: the first entry in (key, record) order whose first n bytes are
// not lower, then visible records only.
bool ByteLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
  });
}

class Model {
 public:
  Model(const std::vector<std::string>& keys, const std::set<uint32_t>& deleted, size_t l)
      : deleted_(deleted), l_(l), count_(static_cast<uint32_t>(keys.size())) {
    for (size_t i = 0; i < keys.size(); ++i) {
      entries_.push_back(
          {Pad(keys[i].substr(0, std::min(keys[i].size(), l)), l), static_cast<uint32_t>(i + 1)});
    }
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const auto& a, const auto& b) { return ByteLess(a.first, b.first); });
  }

  Outcome Seek(const std::string& value) const {
    size_t n = std::min(value.size(), l_);
    std::string want = value.substr(0, n);
    auto it = std::lower_bound(
        entries_.begin(), entries_.end(), want,
        [&](const auto& e, const std::string& w) { return ByteLess(e.first.substr(0, n), w); });
    if (it == entries_.end() || it->first.substr(0, n) != want) return Miss(count_);
    for (; it != entries_.end(); ++it) {
      if (deleted_.count(it->second)) continue;
      if (it->first.substr(0, n) == want) return Hit(it->second);
      return Miss(count_);
    }
    return Outcome{false, count_ + 1, true, false};
  }

  // Whether the first entry whose key matches belongs to a deleted record.
  bool FirstMatchDeleted(const std::string& value) const {
    size_t n = std::min(value.size(), l_);
    std::string want = value.substr(0, n);
    auto it = std::lower_bound(
        entries_.begin(), entries_.end(), want,
        [&](const auto& e, const std::string& w) { return ByteLess(e.first.substr(0, n), w); });
    return it != entries_.end() && it->first.substr(0, n) == want && deleted_.count(it->second);
  }

 private:
  std::vector<std::pair<std::string, uint32_t>> entries_;
  std::set<uint32_t> deleted_;
  size_t l_;
  uint32_t count_;
};

// Random tables against the model, with the separator copy of every depth, and
// without it, read through a mapping and without.
TEST(Seek, AgreesWithTheModel) {
  struct {
    const char* name;
    size_t budget;
    bool mapping;
  } kTunings[] = {
      {"plain descent, reads", 0, false},
      {"plain descent, mapped", 0, true},
      {"root level only", 2000, true},
      {"all upper levels", 8 << 20, true},
  };
  std::mt19937 rng(3);
  for (int width : {10, 40, 50}) {
    auto [keys, deleted, probes] = RandomItems(rng, /*some_unpadded=*/true);
    Model model(keys, deleted, static_cast<size_t>(width));
    for (const auto& t : kTunings) {
      SCOPED_TRACE(std::string(t.name) + " width " + std::to_string(width));
      IndexEnv env;
      env.options.seek.separator_budget = t.budget;
      env.options.seek.use_mapping = t.mapping;
      BuildTable(env, width, keys, deleted);
      for (const auto& p : probes) {
        ASSERT_EQ(SeekIn(env, p), model.Seek(p)) << p;
      }
      auto* file = dynamic_cast<NtxOrder*>(env.area->controlling_order());
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->has_separator_index(), t.budget > 0);
    }
  }
}

// The keys of the coming seeks, from a list: the seek to come is `next`.
class ListForecast : public SeekForecast {
 public:
  ListForecast(const std::vector<std::string>& keys, size_t width) : keys_(keys), width_(width) {}
  size_t Forecast(size_t max, size_t* width, std::vector<uint8_t>* values) override {
    *width = width_;
    size_t given = 0;
    for (; given < max && next + given < keys_.size(); ++given) {
      values->insert(values->end(), keys_[next + given].begin(), keys_[next + given].end());
    }
    return given;
  }
  size_t next = 0;

 private:
  const std::vector<std::string>& keys_;
  size_t width_;
};

// Seeks resolved ahead in small batches against the model. With the separator
// copy holding the root alone, the trees below it have 3 (keys of 50) and 4
// (keys of 120) levels, so that entries of inner pages are the answer of many
// seeks. A batch answers every seek but those whose first matching entry
// belongs to a deleted record, every seek with DELETED off; a batch resolved
// under one DELETED setting answers no seek made under the other.
TEST(Seek, BatchesAgreeWithTheModel) {
  struct {
    const char* name;
    size_t budget;
    bool mapping;
    size_t levels;  // of the separator copy
  } kTunings[] = {
      {"no copy, reads", 0, false, 0},
      {"no copy, mapped", 0, true, 0},
      {"root copied, reads", 300, false, 1},
      {"root copied, mapped", 300, true, 1},
  };
  enum class Deleted { kOn, kOff, kOffHalfway };
  std::mt19937 rng(5);
  for (int width : {50, 120}) {
    auto [keys, deleted, probes] = RandomItems(rng, /*some_unpadded=*/false);
    const Model hiding(keys, deleted, static_cast<size_t>(width));
    const Model showing(keys, {}, static_cast<size_t>(width));
    for (const auto& t : kTunings) {
      for (Deleted mode : {Deleted::kOn, Deleted::kOff, Deleted::kOffHalfway}) {
        SCOPED_TRACE(std::string(t.name) + " width " + std::to_string(width) + " deleted " +
                     std::to_string(static_cast<int>(mode)));
        IndexEnv env;
        env.options.seek.separator_budget = t.budget;
        env.options.seek.use_mapping = t.mapping;
        env.options.seek.first_batch = 7;
        env.options.seek.largest_batch = 100;
        BuildTable(env, width, keys, deleted);
        auto* order = dynamic_cast<NtxOrder*>(env.area->controlling_order());
        ASSERT_NE(order, nullptr);
        ListForecast forecast(probes, 40);
        env.Ops().SetSeekForecast(&forecast);
        const size_t flip = mode == Deleted::kOffHalfway ? probes.size() / 2 : 0;
        uint64_t answerable = 0;
        for (size_t i = 0; i < probes.size(); ++i) {
          const bool hide = mode == Deleted::kOn || (mode == Deleted::kOffHalfway && i < flip);
          env.settings.Set(settings::kDeleted, Value::String(hide ? "ON" : "OFF"));
          forecast.next = i;
          ASSERT_EQ(SeekIn(env, probes[i]), (hide ? hiding : showing).Seek(probes[i]))
              << probes[i];
          if (!hide || !hiding.FirstMatchDeleted(probes[i])) ++answerable;
        }
        EXPECT_EQ(order->separator_levels(), t.levels);
        const SeekAheadCounts counts = env.Ops().seek_ahead_counts();
        if (mode == Deleted::kOffHalfway) {
          // The first seek under the other setting drops the batching.
          EXPECT_EQ(counts.dropped, 1u);
          EXPECT_LT(counts.resolved, flip);
        } else {
          EXPECT_EQ(counts.dropped, 0u);
          EXPECT_EQ(counts.resolved, answerable);
        }
      }
    }
  }
}

TEST(Seek, PagesHeldInTheCacheAreNotReadAgain) {
  IndexEnv env;
  env.options.seek.separator_budget = 0;
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) keys.push_back("K" + std::to_string(i));
  BuildTable(env, 40, keys);
  auto* order = dynamic_cast<NtxOrder*>(env.area->controlling_order());
  ASSERT_NE(order, nullptr);
  SeekIn(env, Pad("K1234", 40));
  PageCache& cache = order->cache();
  uint64_t before = cache.reads();
  EXPECT_EQ(SeekIn(env, Pad("K1234", 40)), Hit(1235));
  EXPECT_EQ(cache.reads(), before);
  // Many seeks over many pages: the cache stays within its capacity.
  for (int i = 0; i < 3000; i += 7) SeekIn(env, Pad(keys[static_cast<size_t>(i)], 40));
  EXPECT_LE(cache.buffer_count(), env.options.seek.cache_buffers);
}

TEST(OrdSetFocus, KeepsPositionAndFlags) {
  IndexEnv env;
  BuildTable(env, 40, {"A", "B", "C"});
  EXPECT_EQ(SeekIn(env, Pad("B", 40)), Hit(2));
  for (int i = 0; i < 5; ++i) {
    Value r = env.SetFocus(Value::Integer(1));
    ASSERT_TRUE(r.is_string());
    EXPECT_EQ(r.string(), "M206");
  }
  EXPECT_EQ((Outcome{env.Ops().Found(), env.area->recno(), env.area->eof(), env.area->bof()}),
            Hit(2));
}

TEST(OrdSetFocus, ANumberOutsideTheOrdersLeavesNoControllingOrder) {
  IndexEnv env;
  BuildTable(env, 40, {"A"});
  for (int64_t p : {0, 2, -1}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(env.SetFocus(Value::Integer(p)).string(), "M206");
    EXPECT_EQ(env.area->order_number(), 0);
    EXPECT_EQ(env.SetFocus(Value::Integer(1)).string(), "");
    EXPECT_EQ(env.area->order_number(), 1);
  }
  EXPECT_TRUE(env.handler->records.empty());
  // A name chooses the order of that name; other types change nothing.
  EXPECT_EQ(env.SetFocus(Value::String("m206")).string(), "M206");
  EXPECT_EQ(env.area->order_number(), 1);
  EXPECT_EQ(env.SetFocus(Value::Logical(true)).string(), "M206");
  EXPECT_EQ(env.area->order_number(), 1);
}

TEST(OrdSetFocus, AnIndexFileNamedCountsOnlyItsOrders) {
  IndexEnv env;
  BuildTable(env, 40, {"A"});
  struct {
    Value which;
    const char* file;
    int order;  // the controlling order afterwards
  } kCases[] = {
      {Value::Integer(1), "m206", 1},    {Value::Integer(1), "M206.NTX ", 1},
      {Value::Integer(1), "other", 0},   {Value::Integer(2), "m206", 0},
      {Value::String("m206"), "m206", 1}, {Value::String("m206"), "other", 0},
  };
  // The statement form, which drops the previous name, chooses the same.
  for (bool statement : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.file) + " " + (c.which.is_string() ? c.which.string() : "n") +
                   (statement ? " statement" : ""));
      Value args[2] = {c.which, Value::String(c.file)};
      if (statement)
        env.Ops().Focus(args, nullptr);
      else
        env.Ops().OrdSetFocus(args);
      EXPECT_EQ(env.area->order_number(), c.order);
      env.SetFocus(Value::Integer(1));
    }
  }
  EXPECT_TRUE(env.handler->records.empty());
}

}  // namespace
}  // namespace platform::index
