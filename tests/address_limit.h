// What the tests of the program under an address-space limit (`ulimit -v`)
// share: whether the build can run under one at all, the smallest limit the
// program needs for tiny tables, and a million-item check with two misses.
// Needs the program runner (tests/support).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/tables/testing/table_writer.h"
#include "tests/support/program_runner.h"

namespace address_limit {

// AddressSanitizer reserves terabytes of address space at start: it cannot
// run under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The smallest address-space limit, in KiB (to 32), under which the program
// runs the check on a pair of tiny tables in `dir`, without a terminal: what
// the program itself, its libraries and its screen take. `dir` is removed.
inline int SmallestLimitForTinyTables(const std::filesystem::path& dir) {
  using platform::tables::testing::MakeTable;
  std::filesystem::create_directories(dir);
  MakeTable(dir.string(), "m206", {{"C030", 'C', 40}}, {{{"A"}}});
  MakeTable(dir.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}}, {{{"A"}}});
  int low = 1024, high = 256 * 1024;  // fails, runs
  while (high - low > 32) {
    const int mid = (low + high) / 2;
    const test_support::ProgramResult r =
        test_support::RunProgram({.directory = dir,
                                  .args = {"//GT:nul", "//NOALERT"},
                                  .env = {{"TMPDIR", dir.string()}},
                                  .limits = "-v " + std::to_string(mid),
                                  .read_out = false,
                                  .read_err = false});
    (r.code == 0 ? high : low) = mid;
  }
  std::filesystem::remove_all(dir);
  return high;
}

// A million items and 20,000 prices. Two descriptions only deleted items
// hold, items 5 and the last: the prices at 100 and the last miss them, a
// miss the build's deleted marks (or the record read) must show.
constexpr uint32_t kItems = 1000000, kPrices = 20000;

inline std::string Item(uint32_t i) {
  char key[16];
  std::snprintf(key, sizeof key, "ITEM %07u", static_cast<unsigned>(uint64_t{i} * 7919 % kItems));
  return key;
}

inline std::string Price(uint32_t i) {
  if (i == 100) return Item(5);
  if (i == kPrices - 1) return Item(kItems - 1);
  return Item(static_cast<uint32_t>(uint64_t{i} * 31337 % kItems));
}

inline void MakeItemMaster(const std::filesystem::path& dir) {
  platform::tables::testing::MakeLargeTable(dir / "m206.dbf", "C030", kItems, Item,
                                            [](uint32_t i) { return i == 5 || i == kItems - 1; });
}

inline void MakePriceTable(const std::filesystem::path& dir) {
  platform::tables::testing::MakeLargeTable(dir / "qvt_precos.dbf", "DESCRICAO", kPrices, Price,
                                            [](uint32_t) { return false; });
}

}  // namespace address_limit
