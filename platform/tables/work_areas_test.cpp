#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/tables/tables.h"
#include "platform/tables/testing/current_field.h"
#include "platform/tables/testing/table_env.h"
#include "platform/tables/testing/table_writer.h"

namespace platform::tables {
namespace {

using run::Value;
using testing::CurrentField;
using testing::FieldSpec;
using testing::MakeTable;
using testing::RecordSpec;
using testing::TableOptions;

// The error record's fields that the failure tables give.
struct Want {
  std::string subsystem;
  int64_t gencode;
  int64_t subcode;
  std::string description;
  std::string filename;
  std::string operation;
  int64_t oscode;
  int64_t flags;
  std::string procname;
};

void ExpectRecord(const errors::ErrorRecord& r, const Want& w) {
  EXPECT_EQ(r.subsystem, w.subsystem);
  EXPECT_EQ(r.gencode, w.gencode);
  EXPECT_EQ(r.subcode, w.subcode);
  EXPECT_EQ(r.description, w.description);
  EXPECT_EQ(r.filename, w.filename);
  EXPECT_EQ(r.operation, w.operation);
  EXPECT_EQ(r.oscode, w.oscode);
  EXPECT_EQ(r.flags, w.flags);
  EXPECT_EQ(r.severity, 2);
  EXPECT_EQ(r.procname, w.procname);
  if (w.procname != "MAIN") {
    EXPECT_EQ(r.procline, 0);
    EXPECT_EQ(r.modulename, "");
  }
}

constexpr int64_t kRD = errors::kCanRetry | errors::kCanDefault;
constexpr int64_t kD = errors::kCanDefault;
constexpr int64_t kR = errors::kCanRetry;

const std::vector<FieldSpec> kPriceFields = {{"descricao", 'C', 12}, {"PRECO", 'N', 8, 2}};

class WorkAreasTest : public testing::TableEnv {
 protected:
  void Prices(const std::vector<RecordSpec>& records, const std::string& name = "qvt_precos") {
    MakeTable(dir_, name, kPriceFields, records);
  }
};

TEST_F(WorkAreasTest, NormalRunOpensBothTablesInSlotsOneAndTwo) {
  MakeTable(dir_, "m206", {{"C030", 'C', 40}}, {{{"ABC"}}});
  Prices({{{"ABC", "1.50"}}});
  EXPECT_EQ(areas_.current_number(), 0);
  EXPECT_TRUE(areas_.Eof());  // no table current
  Select("0");
  EXPECT_EQ(areas_.current_number(), 1);
  EXPECT_TRUE(Use("m206", "it"));
  Select("0");
  EXPECT_EQ(areas_.current_number(), 2);
  EXPECT_TRUE(Use("qvt_precos", "pr"));
  EXPECT_EQ(areas_.Alias(1), "IT");
  EXPECT_EQ(areas_.Alias(), "PR");
  EXPECT_EQ(areas_.area(1)->file_name(), "m206.dbf");
  EXPECT_FALSE(areas_.area(2)->shared());
  EXPECT_FALSE(areas_.area(2)->read_only());
  EXPECT_FALSE(areas_.NetErr());
  EXPECT_TRUE(handler_->records.empty());
  areas_.CloseAll();
  EXPECT_EQ(areas_.area(1), nullptr);
  EXPECT_EQ(areas_.area(2), nullptr);
  EXPECT_EQ(areas_.current_number(), 1);
}

TEST_F(WorkAreasTest, SelectingByTextAndNumber) {
  Prices({});
  MakeTable(dir_, "m206", {{"C030", 'C', 40}}, {});
  Select("0");
  ASSERT_TRUE(Use("m206", "it"));
  Select("0");
  ASSERT_TRUE(Use("qvt_precos", "pr"));
  struct {
    const char* name;
    Value area;
    int want;
  } kCases[] = {
      {"0 with 1 and 2 taken", Value::String("0"), 3},
      {"leading blank", Value::String(" 2"), 2},
      {"one letter", Value::String("b"), 2},
      {"one letter and a blank", Value::String("K rest"), 11},
      {"M is the lowest free", Value::String("m"), 3},
      {"digits", Value::String("12abc"), 12},
      {"beyond 65,535", Value::String("70000"), 3},
      {"65,534", Value::String("65534"), 65534},
      {"65,535 as text", Value::String("65535"), 3},
      {"an alias", Value::String("it"), 1},
      {"an alias in capitals with a blank", Value::String("PR "), 2},
      {"number", Value::Integer(7), 7},
      {"number 0", Value::Integer(0), 3},
      {"number 65,535", Value::Integer(65535), 3},
      {"NIL", Value(), 3},
      {"a logical", Value::Logical(true), 3},
      {"a real", Value::Real(4.9, 10, 1), 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    areas_.set_current_number(1);
    areas_.SelectArea(c.area);
    EXPECT_EQ(areas_.current_number(), c.want);
  }
  EXPECT_TRUE(handler_->records.empty());
}

// A text keeps naming the work area of the table that carries it now: the
// selections remembered go when a table is opened or closed.
TEST_F(WorkAreasTest, SelectingByTextFollowsTheTablesOpenedAndClosed) {
  Prices({});
  MakeTable(dir_, "m206", {{"C030", 'C', 40}}, {});
  SelectNumber(2);
  ASSERT_TRUE(Use("qvt_precos", "pr"));
  SelectNumber(3);
  ASSERT_TRUE(Use("m206", "it"));
  auto selected = [&](const char* text) {
    areas_.set_current_number(9);
    Select(text);
    return areas_.current_number();
  };
  EXPECT_EQ(selected("pr"), 2);
  EXPECT_EQ(selected("it"), 3);
  EXPECT_EQ(selected("pr"), 2);
  EXPECT_EQ(selected("p"), 9);  // no alias and no letter of a work area: no change
  ASSERT_EQ(handler_->records.size(), 1u);
  EXPECT_EQ(selected("PR"), 2);
  EXPECT_EQ(selected("it"), 3);
  // "pr" moves from work area 2 to work area 5.
  SelectNumber(2);
  areas_.UseArea({});  // closes the table of the current work area and fails
  handler_->records.clear();
  SelectNumber(5);
  ASSERT_TRUE(Use("qvt_precos", "pr"));
  EXPECT_EQ(selected("pr"), 5);
  EXPECT_EQ(selected("it"), 3);
  // "it" is closed: the text names no table.
  SelectNumber(3);
  areas_.UseArea({});
  handler_->records.clear();
  EXPECT_EQ(selected("it"), 9);
  EXPECT_EQ(handler_->records.size(), 1u);
}

TEST_F(WorkAreasTest, SelectingAnAliasThatNoTableCarries) {
  Select("5");
  handler_->script = {Answer::kRetry, Answer::kRetry};
  handler_->otherwise = Answer::kQuit;  // the only other answer it offers
  Select("it");
  ASSERT_EQ(handler_->records.size(), 3u);
  ExpectRecord(LastError(),
               {"BASE", 15, 1002, "Alias does not exist", "", "it", 0, kR, "DBSELECTAREA"});
  EXPECT_EQ(LastError().tries, 2);  // the same record, launched again after each Retry
  EXPECT_EQ(areas_.current_number(), 5);
}

TEST_F(WorkAreasTest, RetryFindsTheAliasOpenedMeanwhile) {
  Prices({});
  handler_->on_error = [&](const errors::ErrorRecord&) {
    Select("3");
    Use("qvt_precos", "pr");
  };
  handler_->script = {Answer::kRetry};
  Select("pr");
  EXPECT_EQ(handler_->records.size(), 1u);
  EXPECT_EQ(areas_.current_number(), 3);
}

TEST_F(WorkAreasTest, MissingTable) {
  Select("0");
  EXPECT_FALSE(Use("m206", "it"));
  ASSERT_EQ(handler_->records.size(), 1u);
  ExpectRecord(LastError(),
               {"DBFNTX", 21, 1001, "Open error", "m206.dbf", "", 2, kRD, "DBUSEAREA"});
  EXPECT_EQ(areas_.area(1), nullptr);
  EXPECT_EQ(areas_.current_number(), 1);
  // The price table then opens in slot 1, as in a run where m206 is missing.
  Prices({});
  Select("0");
  EXPECT_TRUE(Use("qvt_precos", "pr"));
  EXPECT_EQ(areas_.current_number(), 1);
  EXPECT_EQ(areas_.Alias(1), "PR");
}

TEST_F(WorkAreasTest, RetryOpensAgain) {
  handler_->on_error = [&](const errors::ErrorRecord&) { Prices({{{"A"}}}); };
  handler_->script = {Answer::kRetry};
  Select("0");
  EXPECT_TRUE(Use("qvt_precos", "pr"));
  EXPECT_EQ(handler_->records.size(), 1u);
  EXPECT_EQ(areas_.LastRec(), 1u);
}

TEST_F(WorkAreasTest, MissingDirectoryIsPathNotFound) {
  Select("0");
  EXPECT_FALSE(Use("nodir/m206", "it"));
  EXPECT_EQ(LastError().oscode, 3);
  EXPECT_EQ(LastError().filename, "nodir/m206.dbf");
}

// Every failure of opening a table's files: the record it raises, and that the
// open fails with the work area empty and both files closed again.
TEST_F(WorkAreasTest, OpenFailures) {
  auto memo_table = [&](uint8_t version, bool write_memo) {
    TableOptions o;
    o.version = version;
    o.write_memo = write_memo;
    MakeTable(dir_, "t", {{"NOTE", 'M', 10}}, {{{"text"}}}, o);
  };
  auto patch = [&](const std::string& file, size_t offset, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> b = testing::ReadBytes(dir_ + "/" + file);
    if (b.size() < offset + bytes.size()) b.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
    testing::WriteBytes(dir_ + "/" + file, b);
  };
  auto plain = [&] { MakeTable(dir_, "t", {{"A", 'C', 5}}, {{{"x"}}}); };
  struct {
    const char* name;
    std::function<void()> make;
    std::string alias;
    Want want;
    std::string file = "t";
  } kCases[] = {
      {"short header",
       [&] { testing::WriteBytes(dir_ + "/t.dbf", std::vector<uint8_t>(20, 3)); },
       "",
       {"DBFNTX", 32, 1012, "Corruption detected", "t.dbf", "", 0, kRD, "DBUSEAREA"}},
      {"version 0x04",
       [&] {
         plain();
         patch("t.dbf", 0, {0x04});
       },
       "",
       {"DBFNTX", 32, 1012, "Corruption detected", "t.dbf", "", 0, kRD, "DBUSEAREA"}},
      {"version 0x8B",
       [&] {
         plain();
         patch("t.dbf", 0, {0x8B});
       },
       "",
       {"DBFNTX", 32, 1012, "Corruption detected", "t.dbf", "", 0, kRD, "DBUSEAREA"}},
      {"header length below 32",
       [&] {
         plain();
         patch("t.dbf", 8, {20, 0});
       },
       "",
       {"DBFNTX", 32, 1012, "Corruption detected", "t.dbf", "", 0, kRD, "DBUSEAREA"}},
      {"short descriptors",
       [&] {
         plain();
         patch("t.dbf", 8, {0x00, 0x10});  // 4,096 bytes of header in a smaller file
       },
       "",
       {"DBFNTX", 32, 1012, "Corruption detected", "t.dbf", "", 0, kRD, "DBUSEAREA"}},
      {"unknown type letter",
       [&] {
         plain();
         patch("t.dbf", 32 + 11, {'X'});
       },
       "",
       {"DBFNTX", 32, 1012, "Corruption detected", "t.dbf", "", 0, kD, "DBUSEAREA"}},
      {"empty name",
       [&] {
         plain();
         patch("t.dbf", 32, {0});
       },
       "",
       {"DBFNTX", 32, 1012, "Corruption detected", "t.dbf", "", 0, kD, "DBUSEAREA"}},
      {"fixed length not met",
       [&] {
         MakeTable(dir_, "t", {{"B", 'B', 7}}, {}, testing::WithVersion(0x30));
       },
       "",
       {"DBFNTX", 32, 1012, "Corruption detected", "t.dbf", "", 0, kD, "DBUSEAREA"}},
      {"memo field without a memo kind",
       [&] { memo_table(0x03, false); },
       "",
       {"DBFNTX", 21, 1056, "Open error", "t", "", 0, 0, "DBUSEAREA"}},
      {"memo field in 0x30 without the FPT flag",
       [&] { memo_table(0x30, false); },
       "",
       {"DBFNTX", 21, 1056, "Open error", "t", "", 0, 0, "DBUSEAREA"}},
      {"missing DBT",
       [&] { memo_table(0x83, false); },
       "",
       {"DBFNTX", 21, 1002, "Open error", "t.dbt", "", 2, kRD, "DBUSEAREA"}},
      {"DBT announced, no memo field",
       [&] {
         MakeTable(dir_, "t", {{"A", 'C', 5}}, {}, [] {
           auto o = testing::WithVersion(0x83);
           o.write_memo = false;
           return o;
         }());
       },
       "",
       {"DBFNTX", 21, 1002, "Open error", "t.dbt", "", 2, kRD, "DBUSEAREA"}},
      {"missing SMT",
       [&] { memo_table(0xE5, false); },
       "",
       {"DBFNTX", 21, 1002, "Open error", "t.smt", "", 2, kRD, "DBUSEAREA"}},
      {"FPT shorter than 512 bytes",
       [&] {
         memo_table(0xF5, false);
         testing::WriteBytes(dir_ + "/t.fpt", std::vector<uint8_t>(511, 0));
       },
       "",
       {"DBFNTX", 32, 1012, "Corruption detected", "t.fpt", "", 0, 0, "DBUSEAREA"}},
      {"FPT block size 0",
       [&] {
         memo_table(0xF5, true);
         patch("t.fpt", 6, {0, 0});
       },
       "",
       {"DBFNTX", 32, 1012, "Corruption detected", "t.fpt", "", 0, 0, "DBUSEAREA"}},
      {"SMT block size 0",
       [&] {
         memo_table(0xE5, true);
         patch("t.smt", 4, {0, 0});
       },
       "",
       {"DBFNTX", 32, 1012, "Corruption detected", "t.smt", "", 0, 0, "DBUSEAREA"}},
      {"alias beginning with a digit",
       [&] { memo_table(0x83, true); },
       "1abc",
       {"DBCMD", 17, 1010, "Illegal characters in alias", "", "1abc", 0, kD, "DBUSEAREA"}},
      {"alias with a hyphen",
       [&] { memo_table(0x83, true); },
       "qvt-precos",
       {"DBCMD", 17, 1010, "Illegal characters in alias", "", "qvt-precos", 0, kD, "DBUSEAREA"}},
      {"reserved alias a",
       [&] { memo_table(0x83, true); },
       "a",
       {"DBCMD", 18, 1011, "Alias already in use", "", "a", 0, kD, "DBUSEAREA"}},
      {"reserved alias M and a blank",
       [&] { memo_table(0x83, true); },
       "M ",
       {"DBCMD", 18, 1011, "Alias already in use", "", "M ", 0, kD, "DBUSEAREA"}},
      {"alias from a file name with a hyphen",
       [&] {
         MakeTable(dir_, "t-1", {{"A", 'C', 5}}, {});
       },
       "",
       {"DBCMD", 17, 1010, "Illegal characters in alias", "", "T-1", 0, kD, "DBUSEAREA"},
       "t-1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    std::filesystem::current_path(dir_);
    c.make();
    handler_->records.clear();
    SelectNumber(4);
    EXPECT_FALSE(Use(c.file, c.alias.empty() && c.file == "t" ? "t" : c.alias));
    ASSERT_EQ(handler_->records.size(), 1u);
    ExpectRecord(LastError(), c.want);
    EXPECT_EQ(areas_.area(4), nullptr);
    EXPECT_EQ(areas_.current_number(), 4);
    // Both files were closed again: they can be held exclusively now.
    for (const char* f : {"t.dbf", "t.dbt", "t.fpt", "t.smt"}) {
      if (!std::filesystem::exists(f)) continue;
      std::unique_ptr<run::File> held;
      EXPECT_EQ(fs_.Open(f, run::Access::kReadOnly, run::Share::kExclusive, &held), 0) << f;
    }
  }
}

TEST_F(WorkAreasTest, RetryReadsTheHeaderAndTheDescriptorsAgain) {
  MakeTable(dir_, "t", {{"A", 'C', 5}}, {{{"x"}}});
  fs_.Fail(Call::kReadAt, 1, 0, 2, 10);  // the header comes back short twice
  fs_.Fail(Call::kReadAt, 4, 0, 1, 3);   // then the descriptors once
  handler_->script = {Answer::kRetry, Answer::kRetry, Answer::kRetry};
  SelectNumber(1);
  EXPECT_TRUE(Use("t", "t"));
  ASSERT_EQ(handler_->records.size(), 3u);
  EXPECT_EQ(handler_->records[1].tries, 1);
  ExpectRecord(handler_->records[2],
               {"DBFNTX", 32, 1012, "Corruption detected", "t.dbf", "", 0, kRD, "DBUSEAREA"});
}

TEST_F(WorkAreasTest, HeaderReadErrorCarriesTheSystemCode) {
  MakeTable(dir_, "t", {{"A", 'C', 5}}, {});
  fs_.Fail(Call::kReadAt, 1, run::kOsAccessDenied);
  SelectNumber(1);
  EXPECT_FALSE(Use("t", "t"));
  EXPECT_EQ(LastError().oscode, 5);
}

TEST_F(WorkAreasTest, MemoFieldWithoutMemoKindOffersOnlyQuit) {
  MakeTable(dir_, "t", {{"NOTE", 'M', 10}}, {}, testing::WithVersion(0x03));
  handler_->otherwise = Answer::kQuit;  // the only answer it offers
  SelectNumber(1);
  EXPECT_FALSE(Use("t", ""));
  EXPECT_EQ(run_.stop_request(), run::StopRequest::kQuit);
}

TEST_F(WorkAreasTest, ArgumentErrors) {
  Prices({});
  SelectNumber(1);
  run::Value bad_driver[] = {Value::Logical(false), Value::String("foo"),
                             Value::String("qvt_precos")};
  EXPECT_FALSE(areas_.UseArea(bad_driver).logical());
  ExpectRecord(LastError(),
               {"DBCMD", 1, 1015, "Argument error", "", "DBUSEAREA", 0, 0, "DBUSEAREA"});
  run::Value no_name[] = {Value::Logical(false), Value(), Value::Integer(3)};
  EXPECT_FALSE(areas_.UseArea(no_name).logical());
  ExpectRecord(LastError(),
               {"DBCMD", 1, 1005, "Argument error", "", "DBUSEAREA", 0, 0, "DBUSEAREA"});
  run::Value named_driver[] = {Value::Logical(false), Value::String("dbfntx"),
                               Value::String("qvt_precos")};
  EXPECT_TRUE(areas_.UseArea(named_driver).logical());
  EXPECT_EQ(areas_.Alias(), "QVT_PRECOS");
}

TEST_F(WorkAreasTest, AliasAlreadyInUseKeepsTheFirstTable) {
  MakeTable(dir_, "m206", {{"C030", 'C', 40}}, {});
  Prices({});
  SelectNumber(1);
  ASSERT_TRUE(Use("m206", "it"));
  SelectNumber(2);
  EXPECT_FALSE(Use("qvt_precos", "IT"));
  ExpectRecord(LastError(),
               {"DBCMD", 18, 1011, "Alias already in use", "", "IT", 0, kD, "DBUSEAREA"});
  EXPECT_EQ(areas_.Alias(1), "IT");
  EXPECT_EQ(areas_.area(2), nullptr);
}

TEST_F(WorkAreasTest, OpeningInAnOccupiedAreaClosesItsTableFirst) {
  MakeTable(dir_, "m206", {{"C030", 'C', 40}}, {});
  SelectNumber(1);
  ASSERT_TRUE(Use("m206", "it"));
  EXPECT_FALSE(Use("none", "x"));  // fails, but "it" was closed first
  EXPECT_EQ(areas_.area(1), nullptr);
  ASSERT_TRUE(Use("m206", "it"));  // its file is no longer held
  run::Value new_area[] = {Value::Logical(true), Value(), Value::String("m206"),
                           Value::String("again")};
  // A new area: the lowest free one; the file itself is held by "it".
  EXPECT_FALSE(areas_.UseArea(new_area).logical());
  EXPECT_EQ(LastError().oscode, 32);
  EXPECT_EQ(areas_.current_number(), 2);
}

TEST_F(WorkAreasTest, ModeArgumentsAndSettings) {
  Prices({});
  struct {
    const char* name;
    Value shared;
    bool exclusive_setting;
    int autoshare;
    bool want_shared;
  } kCases[] = {
      {"shared asked", Value::Logical(true), true, 0, true},
      {"exclusive asked", Value::Logical(false), false, 0, false},
      {"NIL follows EXCLUSIVE on", Value(), true, 0, false},
      {"NIL follows EXCLUSIVE off", Value(), false, 0, true},
      {"AUTOSHARE 2 forces exclusive", Value::Logical(true), true, 2, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    settings_.Set(settings::kExclusive, Value::Logical(c.exclusive_setting));
    settings_.Set(settings::kAutoShare, Value::Integer(c.autoshare));
    SelectNumber(1);
    run::Value args[] = {Value::Logical(false), Value(),  Value::String("qvt_precos"),
                         Value::String("pr"),   c.shared, Value::Logical(true)};
    ASSERT_TRUE(areas_.UseArea(args).logical());
    EXPECT_EQ(areas_.current()->shared(), c.want_shared);
    EXPECT_TRUE(areas_.current()->read_only());
    areas_.CloseAll();
  }
}

// A table that another process holds, and one that may not be written, fail
// alike with system code 32; the handler's silent answer sets NETERR.
TEST_F(WorkAreasTest, HeldOrReadOnlyTablesFailWith32) {
  TableOptions memo;
  memo.version = 0x83;
  MakeTable(dir_, "held", {{"NOTE", 'M', 10}}, {{{"x"}}}, memo);
  MakeTable(dir_, "heldmemo", {{"NOTE", 'M', 10}}, {{{"x"}}}, memo);
  Prices({});
  ::chmod("qvt_precos.dbf", 0444);
  handler_->on_error = [&](const errors::ErrorRecord& r) {
    if (r.gencode == 21 && r.oscode == 32 && r.can_default()) areas_.set_neterr(true);
  };
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int a = ::open("held.dbf", O_RDONLY);
    int b = ::open("heldmemo.dbt", O_RDONLY);
    char c = ::flock(a, LOCK_EX) == 0 && ::flock(b, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  struct {
    const char* table;
    Want want;
  } kCases[] = {
      {"held", {"DBFNTX", 21, 1001, "Open error", "held.dbf", "", 32, kRD, "DBUSEAREA"}},
      {"heldmemo", {"DBFNTX", 21, 1002, "Open error", "heldmemo.dbt", "", 32, kRD, "DBUSEAREA"}},
      {"qvt_precos",
       {"DBFNTX", 21, 1001, "Open error", "qvt_precos.dbf", "", 32, kRD, "DBUSEAREA"}},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.table);
    SelectNumber(1);
    EXPECT_FALSE(Use(k.table, ""));
    ExpectRecord(LastError(), k.want);
    EXPECT_TRUE(areas_.NetErr());
    EXPECT_EQ(areas_.area(1), nullptr);
  }
  (void)!::write(release[1], &c, 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  // Opened read-only, the file that may not be written opens; NETERR is cleared.
  SelectNumber(1);
  EXPECT_TRUE(Use("qvt_precos", "pr", false, true));
  EXPECT_FALSE(areas_.NetErr());
  EXPECT_TRUE(Use("held", ""));
}

// Position and flags after each move, with DELETED on unless said otherwise.
TEST_F(WorkAreasTest, Moves) {
  struct Pos {
    uint32_t recno;
    bool bof;
    bool eof;
  };
  struct Step {
    int skip;  // 99: DBGOTOP
    Pos want;
  };
  struct {
    const char* name;
    std::string marks;  // one per record
    bool deleted_on;
    std::vector<Step> steps;  // the first is the state after opening
  } kCases[] = {
      {"all visible",
       "   ",
       true,
       {{0, {1, false, false}},
        {1, {2, false, false}},
        {1, {3, false, false}},
        {1, {4, false, true}},
        {1, {4, false, true}},
        {-1, {3, false, false}},
        {99, {1, false, false}}}},
      {"first records deleted",
       "**  ",
       true,
       {{0, {3, false, false}}, {-1, {3, true, false}}, {1, {4, false, false}}}},
      {"last records deleted", " **", true, {{0, {1, false, false}}, {1, {4, false, true}}}},
      {"every record deleted", "***", true, {{0, {4, true, true}}, {99, {4, true, true}}}},
      {"no records", "", true, {{0, {1, true, true}}, {1, {1, false, true}}}},
      {"encrypted marks",
       "DE D",
       true,
       {{0, {2, false, false}}, {1, {3, false, false}}, {1, {5, false, true}}}},
      {"DELETED off",
       "* *",
       false,
       {{0, {1, false, false}},
        {2, {3, false, false}},
        {-5, {1, true, false}},
        {5, {4, false, true}},
        {-1, {3, false, false}}}},
      {"skip 0 keeps the flags", "*", true, {{0, {2, true, true}}, {0, {2, true, true}}}},
      {"skip several", "  * ", true, {{0, {1, false, false}}, {2, {4, false, false}}}},
      {"back over deleted records to the top",
       "* * ",
       true,
       {{0, {2, false, false}}, {1, {4, false, false}}, {-2, {2, true, false}}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetDeleted(c.deleted_on);
    std::vector<RecordSpec> records;
    for (char m : c.marks) records.push_back({{"x"}, m});
    Prices(records, "moves");
    SelectNumber(1);
    ASSERT_TRUE(Use("moves", "mv"));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      if (i > 0 && s.skip == 99) areas_.GoTop();
      if (i > 0 && s.skip != 99) Skip(s.skip);
      EXPECT_EQ(areas_.Recno(), s.want.recno);
      EXPECT_EQ(areas_.Bof(), s.want.bof);
      EXPECT_EQ(areas_.Eof(), s.want.eof);
      EXPECT_FALSE(areas_.current()->found());
    }
    EXPECT_EQ(areas_.LastRec(), c.marks.size());
    areas_.CloseAll();
  }
  EXPECT_TRUE(handler_->records.empty());
}

// The header's record count and record length play no part.
TEST_F(WorkAreasTest, CountsComeFromTheFileSizeAndTheDescriptors) {
  struct {
    const char* name;
    std::vector<FieldSpec> fields;
    size_t records;
    std::optional<uint32_t> header_count;
    std::optional<uint16_t> header_record_length;
    std::string trailer;
    uint32_t want_count;
    uint32_t want_length;
  } kCases[] = {
      {"header count too large", kPriceFields, 3, 99, std::nullopt, "\x1a", 3, 21},
      {"header count too small", kPriceFields, 3, 1, std::nullopt, "", 3, 21},
      {"header record length wrong", kPriceFields, 2, std::nullopt, 3, "\x1a", 2, 21},
      {"a partial last record", kPriceFields, 2, std::nullopt, std::nullopt,
       std::string(20, 'x'), 2, 21},
      {"exactly the header", kPriceFields, 0, std::nullopt, std::nullopt, "", 0, 21},
      {"no field slots", {}, 71, std::nullopt, std::nullopt, "", 71, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TableOptions o;
    o.header_count = c.header_count;
    o.header_record_length = c.header_record_length;
    o.trailer = c.trailer;
    MakeTable(dir_, "t", c.fields, std::vector<RecordSpec>(c.records, RecordSpec{{"abc", "2.5"}}),
              o);
    SelectNumber(1);
    ASSERT_TRUE(Use("t", ""));
    EXPECT_EQ(areas_.LastRec(), c.want_count);
    EXPECT_EQ(areas_.current()->record_length(), c.want_length);
    if (c.want_count > 0 && !c.fields.empty()) {
      areas_.current()->GoTo(c.want_count);
      EXPECT_EQ(CurrentField(areas_, "DESCRICAO")->string(), "abc         ");
      EXPECT_DOUBLE_EQ(CurrentField(areas_, "PRECO")->number().AsDouble(), 2.5);
    }
    areas_.CloseAll();
  }
  EXPECT_TRUE(handler_->records.empty());
}

TEST_F(WorkAreasTest, SkipWithoutOrWithAnOddArgumentMovesOne) {
  Prices({{{"a"}}, {{"b"}}, {{"c"}}});
  SelectNumber(1);
  ASSERT_TRUE(Use("qvt_precos", "pr"));
  areas_.Skip({});
  EXPECT_EQ(areas_.Recno(), 2u);
  Value text = Value::String("5");
  areas_.Skip(std::span<const Value>(&text, 1));
  EXPECT_EQ(areas_.Recno(), 3u);
}

TEST_F(WorkAreasTest, MovesOnAnEmptyWorkArea) {
  SelectNumber(3);
  EXPECT_TRUE(areas_.Eof());
  EXPECT_TRUE(areas_.Bof());
  EXPECT_EQ(areas_.Recno(), 0u);
  EXPECT_EQ(areas_.LastRec(), 0u);
  EXPECT_EQ(areas_.Alias(), "");
  areas_.GoTop();
  ExpectRecord(LastError(),
               {"DBCMD", 35, 2001, "Workarea not in use", "", "DBGOTOP", 0, kD, "DBGOTOP"});
  Skip(1);
  ExpectRecord(LastError(),
               {"DBCMD", 35, 2001, "Workarea not in use", "", "DBSKIP", 0, kD, "DBSKIP"});
  EXPECT_EQ(handler_->records.size(), 2u);
}

TEST_F(WorkAreasTest, WhatANameLeadsToStaysUntilATableOpensOrCloses) {
  MakeTable(dir_, "qvt_precos", {{"CODIGO", 'C', 4}, {"DESCRICAO", 'C', 8}},
            {{{"1", "ABC"}}, {{"2", "DEF"}}});
  MakeTable(dir_, "outra", {{"DESCRICAO", 'C', 6}}, {{{"XYZ"}}});
  const uint64_t empty = areas_.tables_version();
  SelectNumber(2);
  ASSERT_TRUE(Use("qvt_precos", "pr"));
  const uint64_t opened = areas_.tables_version();
  EXPECT_NE(opened, empty);
  EXPECT_EQ(areas_.AliasedAreaNumber("pr"), 2);
  EXPECT_EQ(areas_.AliasedAreaNumber("c"), 3);   // the one-letter names
  EXPECT_EQ(areas_.AliasedAreaNumber("m"), kMemoArea);
  EXPECT_EQ(areas_.AliasedAreaNumber("it"), 0);
  EXPECT_EQ(areas_.FieldIndex(2, "descricao"), 1);
  EXPECT_EQ(areas_.FieldIndex(2, "PRECO"), -1);
  EXPECT_EQ(areas_.FieldIndex(1, "DESCRICAO"), -1);  // an empty slot
  // Moves and selections leave every name where it was.
  Skip(1);
  SelectNumber(1);
  EXPECT_EQ(areas_.tables_version(), opened);
  // A field is read in its work area, which is current only meanwhile.
  EXPECT_EQ(areas_.FieldAt(2, 1).string(), "DEF     ");
  EXPECT_EQ(areas_.current_number(), 1);
  // Another table in the same work area, and closing: elsewhere.
  SelectNumber(2);
  ASSERT_TRUE(Use("outra", "pr"));
  const uint64_t reopened = areas_.tables_version();
  EXPECT_NE(reopened, opened);
  EXPECT_EQ(areas_.FieldIndex(2, "DESCRICAO"), 0);
  areas_.CloseAll();
  EXPECT_NE(areas_.tables_version(), reopened);
  EXPECT_EQ(areas_.AliasedAreaNumber("pr"), 0);
  EXPECT_TRUE(handler_->records.empty());
}

TEST_F(WorkAreasTest, FieldReads) {
  MakeTable(dir_, "qvt_precos",
            {{"descricao", 'C', 12},
             {"PRECO", 'N', 8, 2},
             {"W_ACHOU", 'N', 5},
             {"OK", 'L', 1},
             {"DT", 'D', 8}},
            {{{"ABC", "12.5", "7", "T", "20240131"}}});
  SelectNumber(2);
  ASSERT_TRUE(Use("qvt_precos", "pr"));
  SelectNumber(1);
  EXPECT_EQ(CurrentField(areas_, "DESCRICAO"), std::nullopt);  // area 1 holds no table
  SelectNumber(2);
  EXPECT_EQ(CurrentField(areas_, "Descricao")->string(), "ABC         ");
  EXPECT_EQ(CurrentField(areas_, "nothing"), std::nullopt);
  EXPECT_DOUBLE_EQ(CurrentField(areas_, "preco")->number().AsDouble(), 12.5);
  EXPECT_EQ(CurrentField(areas_, "W_ACHOU")->AsInteger(), 7);
  EXPECT_TRUE(CurrentField(areas_, "ok")->logical());
  EXPECT_EQ(CurrentField(areas_, "dt")->date(), run::DateFromYmd(2024, 1, 31));
  // The empty record after the last.
  Skip(1);
  EXPECT_EQ(CurrentField(areas_, "DESCRICAO")->string(), std::string(12, ' '));
  Value n = *CurrentField(areas_, "W_ACHOU");
  EXPECT_EQ(n.AsInteger(), 0);
  EXPECT_EQ(n.number().width, 5);
  EXPECT_EQ(CurrentField(areas_, "PRECO")->number().decimals, 2);
  EXPECT_FALSE(CurrentField(areas_, "OK")->logical());
  EXPECT_TRUE(CurrentField(areas_, "DT")->date().empty());
  EXPECT_TRUE(handler_->records.empty());
}

// The same value, as far as a read can tell values apart.
void ExpectSameValue(const Value& got, const Value& want) {
  ASSERT_EQ(got.TypeLetter(), want.TypeLetter());
  if (want.is_string()) {
    EXPECT_EQ(got.string(), want.string());
  }
  if (want.is_logical()) {
    EXPECT_EQ(got.logical(), want.logical());
  }
  if (want.is_date()) {
    EXPECT_EQ(got.date(), want.date());
  }
  if (want.is_number()) {
    EXPECT_EQ(got.number().AsDouble(), want.number().AsDouble());
    EXPECT_EQ(got.number().width, want.number().width);
    EXPECT_EQ(got.number().decimals, want.number().decimals);
  }
}

// The read into a value reads what FieldAt reads, in every kind of field, on
// every record and the empty one after the last, whatever the value held.
TEST_F(WorkAreasTest, FieldIntoReadsWhatFieldAtReads) {
  MakeTable(dir_, "qvt_precos",
            {{"DESCRICAO", 'C', 40},
             {"UN", 'C', 2},
             {"PRECO", 'N', 8, 2},
             {"OK", 'L', 1},
             {"DT", 'D', 8}},
            {{{"PARAFUSO SEXTAVADO 10MM ACO INOX", "PC", "12.5", "T", "20240131"}},
             {{"", "", "", "", ""}},
             {{std::string(40, 'Z'), "KG", "-3", "F", ""}, '*'}});
  SelectNumber(2);
  ASSERT_TRUE(Use("qvt_precos", "pr"));
  SelectNumber(1);
  const Value kBefore[] = {Value(), Value::String(std::string(70, 'q')), Value::String("ab"),
                           Value::Memo("memo"), Value::Integer(3)};
  for (uint32_t recno : {1u, 2u, 3u, 4u}) {
    areas_.area(2)->GoTo(recno);
    for (int field = 0; field < 5; ++field) {
      const Value want = areas_.FieldAt(2, field);
      for (const Value& before : kBefore) {
        SCOPED_TRACE("record " + std::to_string(recno) + ", field " + std::to_string(field) +
                     ", held " + before.TypeLetter());
        Value into = before;
        ASSERT_TRUE(areas_.FieldInto(2, field, &into));
        ExpectSameValue(into, want);
        EXPECT_EQ(areas_.current_number(), 1);
      }
    }
  }
  EXPECT_TRUE(handler_->records.empty());
}

// A read that fails raises its error in the field's work area and leaves the
// value as it was; the next read reads the record again.
TEST_F(WorkAreasTest, FieldIntoThatFailsLeavesTheValue) {
  Prices({{{"ABC"}}, {{"DEF"}}});
  SelectNumber(2);
  ASSERT_TRUE(Use("qvt_precos", "pr"));
  SelectNumber(1);
  areas_.area(2)->GoTo(2);
  fs_.Fail(Call::kReadAt, 1, run::kOsAccessDenied);
  Value into = Value::String("held");
  EXPECT_FALSE(areas_.FieldInto(2, 0, &into));
  EXPECT_EQ(into.string(), "held");
  ASSERT_EQ(handler_->records.size(), 1u);
  ExpectRecord(LastError(), {"DBFNTX", 23, 1010, "Read error", "qvt_precos.dbf", "", 5, 0, "MAIN"});
  EXPECT_EQ(areas_.current_number(), 1);
  EXPECT_TRUE(areas_.FieldInto(2, 0, &into));
  EXPECT_EQ(into.string(), "DEF         ");
}

TEST_F(WorkAreasTest, NamesCompareUpperCasedUpToTheFirstBlank) {
  Prices({{{"ABC"}}});
  SelectNumber(2);
  ASSERT_TRUE(Use("qvt_precos", "pr"));
  struct {
    std::string name;
    bool found;
  } kCases[] = {
      {"descricao", true},
      {"DESCRICAO rest", true},
      {"DesCricao\tx", true},
      {"PRECO", true},
      {"DESCRICA", false},
      {"DESCRICAOS", false},
      {" DESCRICAO", false},
      {std::string("DESCRICAO\0", 10), false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CurrentField(areas_, c.name).has_value(), c.found);
  }
  // Aliases compare the same way.
  for (const char* alias : {"pr", "Pr rest", "PR\tx"}) {
    SCOPED_TRACE(alias);
    EXPECT_EQ(areas_.AliasedField(alias, "DESCRICAO").string(), "ABC         ");
  }
  EXPECT_TRUE(handler_->records.empty());
  for (const char* alias : {"PRX", "P", " PR"}) {
    SCOPED_TRACE(alias);
    handler_->records.clear();
    EXPECT_TRUE(areas_.AliasedField(alias, "DESCRICAO").is_nil());
    ASSERT_EQ(handler_->records.size(), 1u);
    EXPECT_EQ(LastError().description, "Alias does not exist");
  }
}

TEST_F(WorkAreasTest, AliasedFieldRead) {
  Prices({{{"ABC"}}});
  SelectNumber(2);
  ASSERT_TRUE(Use("qvt_precos", "pr"));
  SelectNumber(1);
  EXPECT_EQ(areas_.AliasedField("PR", "DESCRICAO").string(), "ABC         ");
  EXPECT_EQ(areas_.current_number(), 1);
  EXPECT_EQ(areas_.AliasedField("b", "descricao").string(), "ABC         ");
  EXPECT_TRUE(handler_->records.empty());

  // No table carries the alias: Retry looks again; the handler's Quit ends it.
  handler_->script = {Answer::kRetry, Answer::kGiveUp};
  EXPECT_TRUE(areas_.AliasedField("XX", "DESCRICAO").is_nil());
  ASSERT_EQ(handler_->records.size(), 2u);
  ExpectRecord(LastError(), {"BASE", 15, 1002, "Alias does not exist", "", "XX", 0, kR, "MAIN"});
  EXPECT_EQ(LastError().procline, 33);
  EXPECT_EQ(areas_.current_number(), 1);

  // The table lacks the field; Retry reads again.
  handler_->records.clear();
  handler_->script = {Answer::kRetry, Answer::kGiveUp};
  EXPECT_TRUE(areas_.AliasedField("PR", "NOME").is_nil());
  ASSERT_EQ(handler_->records.size(), 2u);
  ExpectRecord(LastError(),
               {"BASE", 14, 1003, "Variable does not exist", "", "NOME", 0, kR, "MAIN"});
  EXPECT_EQ(LastError().tries, 1);
  EXPECT_EQ(areas_.current_number(), 1);

  // A one-letter alias of an empty slot: no table there.
  handler_->records.clear();
  EXPECT_TRUE(areas_.AliasedField("c", "DESCRICAO").is_nil());
  EXPECT_EQ(LastError().gencode, 14);
  EXPECT_EQ(areas_.current_number(), 1);
}

TEST_F(WorkAreasTest, DataTypeError) {
  MakeTable(dir_, "t", {{"Q1", 'Q', 10}, {"V1", 'V', 10}, {"C1", 'C', 2}}, {{{"", "", "ab"}}},
            testing::WithVersion(0x30));
  SelectNumber(1);
  ASSERT_TRUE(Use("t", ""));
  EXPECT_TRUE(CurrentField(areas_, "Q1")->is_nil());
  ExpectRecord(LastError(), {"DBFNTX", 33, 1020, "Data type error", "", "Q1", 0, 0, "MAIN"});
  EXPECT_TRUE(CurrentField(areas_, "V1")->is_nil());
  EXPECT_EQ(LastError().operation, "V1");
}

TEST_F(WorkAreasTest, ReadErrors) {
  // 3,200 records of 21 bytes: the first block read holds 3,120 of them.
  std::vector<RecordSpec> records(3200, RecordSpec{{"x"}});
  Prices(records);
  SetDeleted(true);
  SelectNumber(1);
  ASSERT_TRUE(Use("qvt_precos", "pr"));
  // The file loses its last records while it is open (the lock is advisory):
  // record 3,125 stays whole, 3,126 is cut.
  ASSERT_EQ(::truncate("qvt_precos.dbf", 97 + 3125 * 21 + 10), 0);
  areas_.current()->GoTo(3120);
  while (handler_->records.empty() && !areas_.Eof()) Skip(1);
  ASSERT_EQ(handler_->records.size(), 1u);
  EXPECT_EQ(areas_.Recno(), 3126u);
  ExpectRecord(LastError(),
               {"DBFNTX", 23, 1010, "Read error", "qvt_precos.dbf", "", 0, 0, "DBSKIP"});
  // A read that fails with a system code, outside the read-ahead.
  areas_.current()->GoTo(7);
  fs_.Fail(Call::kReadAt, 1, run::kOsAccessDenied);
  EXPECT_EQ(areas_.current()->Deleted(), std::nullopt);
  ExpectRecord(LastError(), {"DBFNTX", 23, 1010, "Read error", "qvt_precos.dbf", "", 5, 0, "MAIN"});
  // The field read of that record reads it again, and now it reads.
  EXPECT_EQ(areas_.AliasedField("PR", "DESCRICAO").string(), "x           ");
}

TEST_F(WorkAreasTest, MovesReadNothingAndEachRecordIsReadOnce) {
  std::vector<RecordSpec> records;
  for (int i = 0; i < 2000; ++i) records.push_back({{"d" + std::to_string(i)}, i % 7 ? ' ' : '*'});
  Prices(records);
  SetDeleted(true);
  // Shared, nothing is read ahead: one read of one record serves its deleted
  // mark and its fields.
  SelectNumber(2);
  ASSERT_TRUE(Use("qvt_precos", "shared", true));
  WorkArea* shared = areas_.current();
  int reads = fs_.count(Call::kReadAt);
  for (uint32_t n = 1; n <= 2000; n += 37) shared->GoTo(n);
  EXPECT_EQ(fs_.count(Call::kReadAt), reads);
  shared->GoTo(500);
  EXPECT_EQ(shared->Deleted(), false);  // record 500 holds d499, not a multiple of 7
  EXPECT_EQ(CurrentField(areas_, "descricao")->string(), "d499        ");
  EXPECT_EQ(fs_.count(Call::kReadAt), reads + 1);
  shared->GoTo(500);
  EXPECT_EQ(CurrentField(areas_, "descricao")->string(), "d499        ");
  EXPECT_EQ(fs_.count(Call::kReadAt), reads + 2);  // a move makes it unread again
  areas_.CloseAll();

  // Exclusive: the walk reads ahead; 2,000 records of 21 bytes fit one block.
  SelectNumber(1);
  ASSERT_TRUE(Use("qvt_precos", "pr"));
  reads = fs_.count(Call::kReadAt);
  areas_.GoTop();
  int visible = 0;
  while (!areas_.Eof()) {
    ++visible;
    EXPECT_FALSE(areas_.AliasedField("PR", "DESCRICAO").is_nil());
    Skip(1);
  }
  EXPECT_EQ(visible, 2000 - 286);
  EXPECT_LE(fs_.count(Call::kReadAt) - reads, 1);
  EXPECT_TRUE(handler_->records.empty());
}

TEST_F(WorkAreasTest, NoByteOfTheFilesChanges) {
  TableOptions o;
  o.version = 0x83;
  std::vector<RecordSpec> records;
  for (int i = 0; i < 50; ++i)
    records.push_back({{"d" + std::to_string(i), "memo " + std::to_string(i)}, i % 5 ? ' ' : '*'});
  MakeTable(dir_, "qvt_precos", {{"DESCRICAO", 'C', 40}, {"NOTE", 'M', 10}}, records, o);
  std::vector<uint8_t> dbf = testing::ReadBytes("qvt_precos.dbf");
  std::vector<uint8_t> dbt = testing::ReadBytes("qvt_precos.dbt");
  struct stat before_dbf, before_dbt;
  ::stat("qvt_precos.dbf", &before_dbf);
  ::stat("qvt_precos.dbt", &before_dbt);
  SetDeleted(true);
  Select("0");
  ASSERT_TRUE(Use("qvt_precos", "pr"));
  Select("pr");
  areas_.GoTop();
  int walked = 0;
  while (!areas_.Eof()) {
    areas_.AliasedField("PR", "DESCRICAO");
    EXPECT_EQ(CurrentField(areas_, "NOTE")->string().rfind("memo ", 0), 0u);
    Skip(1);
    ++walked;
  }
  EXPECT_EQ(walked, 40);
  areas_.CloseAll();
  EXPECT_EQ(testing::ReadBytes("qvt_precos.dbf"), dbf);
  EXPECT_EQ(testing::ReadBytes("qvt_precos.dbt"), dbt);
  struct stat after_dbf, after_dbt;
  ::stat("qvt_precos.dbf", &after_dbf);
  ::stat("qvt_precos.dbt", &after_dbt);
  EXPECT_EQ(after_dbf.st_mtim.tv_sec, before_dbf.st_mtim.tv_sec);
  EXPECT_EQ(after_dbf.st_mtim.tv_nsec, before_dbf.st_mtim.tv_nsec);
  EXPECT_EQ(after_dbt.st_mtim.tv_sec, before_dbt.st_mtim.tv_sec);
  EXPECT_EQ(after_dbt.st_mtim.tv_nsec, before_dbt.st_mtim.tv_nsec);
  EXPECT_EQ(fs_.count(Call::kWriteAt), 0);
  EXPECT_EQ(fs_.count(Call::kTruncate), 0);
}

TEST_F(WorkAreasTest, NamesFoundWithoutRegardToCase) {
  TableOptions o;
  o.version = 0x83;
  o.memo_extension = ".DBT";
  MakeTable(dir_, "M206.DBF", {{"C030", 'C', 5}, {"NOTE", 'M', 10}}, {{{"abc", "memo"}}}, o);
  TableOptions f;
  f.version = 0xF5;
  f.memo_extension = ".FPT";
  MakeTable(dir_, "calls.dbf", {{"NOTE", 'M', 10}}, {{{"fpt memo"}}}, f);
  SelectNumber(1);
  ASSERT_TRUE(Use("m206", "it"));
  EXPECT_EQ(areas_.current()->file_name(), "M206.DBF");
  EXPECT_EQ(CurrentField(areas_, "NOTE")->string(), "memo");
  SelectNumber(2);
  ASSERT_TRUE(Use("CALLS", ""));
  EXPECT_EQ(areas_.Alias(), "CALLS");
  EXPECT_EQ(CurrentField(areas_, "NOTE")->string(), "fpt memo");
  EXPECT_TRUE(handler_->records.empty());
}

TEST_F(WorkAreasTest, MemoExtensionSetting) {
  TableOptions f;
  f.version = 0xF5;
  f.memo_extension = ".mem";
  MakeTable(dir_, "t", {{"NOTE", 'M', 10}}, {{{"x"}}}, f);
  SelectNumber(1);
  EXPECT_FALSE(Use("t", ""));
  EXPECT_EQ(LastError().filename, "t.fpt");
  settings_.Set(settings::kMFileExt, Value::String(".mem"));
  EXPECT_TRUE(Use("t", ""));
  EXPECT_EQ(CurrentField(areas_, "NOTE")->string(), "x");
}

TEST_F(WorkAreasTest, FileNameRules) {
  std::filesystem::create_directories("sub/deep");
  std::filesystem::create_directories("p2");
  testing::WriteBytes("sub/a.dbf", {});
  testing::WriteBytes("p2/b.dbf", {});
  testing::WriteBytes("p2/B2.DBF", {});
  testing::WriteBytes("here.dbf", {});
  struct {
    const char* name;
    std::string def;
    std::string path;
    std::string sep;
    int file_case;
    bool trim;
    std::string in;
    std::string want_name;
    std::string want_os;
  } kCases[] = {
      {"start values", "", "", "\\", 0, false, "here.dbf", "here.dbf", "here.dbf"},
      {"missing: the DEFAULT place", "sub", "p2", "\\", 0, false, "x.dbf", "sub\\x.dbf",
       "sub/x.dbf"},
      {"DEFAULT", "sub", "", "\\", 0, false, "a.dbf", "sub\\a.dbf", "sub/a.dbf"},
      {"PATH", "", "sub;p2", "\\", 0, false, "b.dbf", "p2\\b.dbf", "p2/b.dbf"},
      {"PATH without regard to case", "", "sub;p2", "\\", 0, false, "b2.dbf", "p2\\B2.DBF",
       "p2/B2.DBF"},
      {"a directory part is kept", "sub", "p2", "\\", 0, false, "sub\\deep\\q.dbf",
       "sub\\deep\\q.dbf", "sub/deep/q.dbf"},
      {"slashes are a directory part", "", "", "\\", 0, false, "sub/a.dbf", "sub/a.dbf",
       "sub/a.dbf"},
      {"DIRSEPARATOR", "", "", "|", 0, false, "sub|a.dbf", "sub\\a.dbf", "sub/a.dbf"},
      {"FILECASE upper", "", "", "\\", 2, false, "New.dbf", "NEW.DBF", "NEW.DBF"},
      {"FILECASE upper, then found without regard to case", "", "", "\\", 2, false, "Here.dbf",
       "here.dbf", "here.dbf"},
      {"TRIMFILENAME", "", "", "\\", 0, true, "here  . dbf ", "here.dbf", "here.dbf"},
      {"DEFAULT with a slash", "/nonexistent", "", "\\", 0, false, "x.dbf", "/nonexistent/x.dbf",
       "/nonexistent/x.dbf"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    settings_.Set(settings::kDefault, Value::String(c.def));
    settings_.Set(settings::kPath, Value::String(c.path));
    settings_.Set(settings::kDirSeparator, Value::String(c.sep));
    settings_.Set(settings::kFileCase, Value::Integer(c.file_case));
    settings_.Set(settings::kTrimFileName, Value::Logical(c.trim));
    ResolvedName r = areas_.ResolveName(c.in);
    EXPECT_EQ(r.name, c.want_name);
    EXPECT_EQ(r.os_path, c.want_os);
  }
}

}  // namespace
}  // namespace platform::tables
