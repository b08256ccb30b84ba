// The check's own MAIN over real tables on disk, with the program's
// operations: what a walk does when the price table goes bad under it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/terminal.h"
#include "platform/index/index.h"
#include "platform/tables/testing/table_env.h"
#include "src/check.h"
#include "src/description_forecast.h"
#include "src/platform_operations.h"

namespace check {
namespace {

using platform::tables::testing::RecordSpec;

class CheckWalk : public platform::tables::testing::TableEnv {
 protected:
  void Write(size_t count) {
    std::vector<RecordSpec> records;
    for (size_t i = 0; i < count; ++i)
      records.push_back(RecordSpec{{"PARAFUSO " + std::to_string(100000 + i) + " MM"}});
    platform::tables::testing::MakeTable(dir_, "m206", {{"C030", 'C', 40}}, records);
    platform::tables::testing::MakeTable(dir_, "qvt_precos", {{"DESCRICAO", 'C', 40}}, records);
  }

  // MAIN as the program runs it; `poll` takes the place of the console's key
  // poll.
  void Main(std::function<void()> poll) {
    platform::index::Indexes indexes(run_, settings_, errors_, areas_);
    DescriptionForecast forecast(areas_);
    indexes.SetSeekForecast(&forecast);
    platform::console::Console console(run_, settings_, errors_, {});  // the null console
    PlatformOperations ops(settings_, console, areas_, indexes);
    run_.set_key_poll(std::move(poll));
    Check check(run_, errors_, ops);
    check.Main({});
    areas_.CloseAll();
  }
};

// The price table loses its end while the walk is on its first records (the
// lock is advisory): the skip onto the first record cut meets "Read error",
// the description read there meets it again and gives NIL, which WDESCRICAO
// then holds (LEN's argument error shows it), whatever WDESCRICAO held from
// the record before. A run answers Quit to the third error, so each way of
// reading has a run of its own.
class CutDuringTheWalk : public CheckWalk, public ::testing::WithParamInterface<bool> {};

TEST_P(CutDuringTheWalk, GivesNilToTheDescription) {
  constexpr size_t kCount = 2400;
  constexpr uint32_t kRecordLength = 41, kHeader = 32 + 32 + 1, kCut = 2000;
  fs_.set_mapping(GetParam());
  Write(kCount);
  SetDeleted(false);  // MAIN switches it on itself
  bool cut = false;
  // The key poll comes once in about 1,100 records: the first one of the
  // walk cuts the price table within record 2,000.
  auto poll = [&] {
    platform::tables::WorkArea* prices = areas_.AreaByAlias("PR");
    if (cut || prices == nullptr || prices->recno() < 2) return;
    ASSERT_LT(prices->recno(), kCut);
    ASSERT_EQ(::truncate("qvt_precos.dbf", kHeader + (kCut - 1) * kRecordLength + 20), 0);
    cut = true;
  };
  handler_->script = {Answer::kDefault, Answer::kDefault, Answer::kQuit};
  Main(poll);
  ASSERT_TRUE(cut);
  ASSERT_EQ(handler_->records.size(), 3u);
  const auto& skip = handler_->records[0];
  EXPECT_EQ(skip.subcode, 1010);
  EXPECT_EQ(skip.procname, "DBSKIP");
  const auto& read = handler_->records[1];
  EXPECT_EQ(read.subcode, 1010);
  EXPECT_EQ(read.procname, "MAIN");
  EXPECT_EQ(read.procline, 46);
  const auto& len = handler_->records[2];
  EXPECT_EQ(len.subsystem, "BASE");
  EXPECT_EQ(len.subcode, 1111);
  EXPECT_EQ(len.procname, "LEN");
  ASSERT_EQ(len.args.array().size(), 1u);
  EXPECT_TRUE(len.args.array()[0].is_nil());
}

INSTANTIATE_TEST_SUITE_P(ReadOrMapped, CutDuringTheWalk, ::testing::Bool());

}  // namespace
}  // namespace check
