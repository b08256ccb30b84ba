// Every failure of the build and of the seek: the error record, what the
// handler may answer, and what follows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "platform/index/testing/index_env.h"
#include "src/module_name.h"

namespace platform::index {
namespace {

using Call = run::FailingFileSystem::Call;
using testing::IndexEnv;

// Exactly width bytes: longer strings cut, shorter ones padded with blanks.
std::string Pad(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

std::vector<std::string> Keys(int n) {
  std::vector<std::string> keys;
  // Every key is "KEY" plus six digits, so all are nine bytes and byte order follows i; KEY100001
  // belongs to record 2.
  for (int i = 0; i < n; ++i) keys.push_back("KEY" + std::to_string(100000 + i));
  return keys;
}

// The fields of an error record a test expects, in the order the initializers give them.
struct Want {
  std::string subsystem;
  int64_t gencode, subcode;
  std::string description;
  std::string filename;
  std::string operation;
  int64_t oscode;
  int64_t flags;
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
  // Every failure in these tests carries severity 2, so it is checked here rather than in each
  // Want.
  EXPECT_EQ(r.severity, 2);
}

// The call stack of a record, innermost first, as "name:line:module".
std::vector<std::string> Stack(const errors::ErrorRecord& r) {
  std::vector<std::string> out;
  for (const Value& level : r.aastack.array()) {
    const run::Array& a = level.array();
    out.push_back(a[1].string() + ":" + std::to_string(a[2].AsInteger()) + ":" + a[0].string());
  }
  return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement, before the caller
  // goes on.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// --- ORDCREATE and DBCREATEINDEX ---

TEST(BuildFailure, NoTableInTheWorkArea) {
  IndexEnv env;
  // Without a table the build returns NIL after one record, raised in ORDCREATE under
  // DBCREATEINDEX under MAIN.
  EXPECT_TRUE(env.Build().is_nil());
  ASSERT_EQ(env.handler->records.size(), 1u);
  const auto& r = *env.handler->records[0];
  ExpectRecord(r, {"DBCMD", 35, 2001, "Workarea not in use", "", "ORDCREATE", 0, 4});
  EXPECT_EQ(r.procname, "ORDCREATE");
  EXPECT_EQ(r.procline, 0);
  EXPECT_EQ(Stack(r), (std::vector<std::string>{"ORDCREATE:0:", "DBCREATEINDEX:0:",
                                                "MAIN:34:" + std::string(check::kModuleName)}));
  // No index file is created.
  EXPECT_FALSE(std::filesystem::exists(env.IndexPath()));
}

TEST(BuildFailure, ArgumentErrors) {
  struct {
    const char* name;
    // OrdCreate takes the file name, the order name, the key text, the key block and the unique
    // flag.
    Value file, order, key_text;
  } kCases[] = {
      {"no file name and no order name", Value(), Value(), Value::String("c030")},
      {"empty names", Value::String(""), Value::Integer(3), Value::String("c030")},
      {"key text not a string", Value::String("m206"), Value(), Value::Integer(5)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IndexEnv env;
    env.QuitOnError();
    env.UseTable(40, Keys(3));
    Value args[5] = {c.file, c.order, c.key_text, Value::MakeBlock(env.block), Value()};
    // Each bad argument is caught before the key block runs and before any file is touched.
    EXPECT_TRUE(env.Ops().OrdCreate(args).is_nil());
    ASSERT_EQ(env.handler->records.size(), 1u);
    ExpectRecord(*env.handler->records[0],
                 {"DBCMD", 1, 1006, "Argument error", "", "ORDCREATE", 0, 0});
    EXPECT_EQ(env.block->evaluations, 0);
    EXPECT_FALSE(std::filesystem::exists(env.IndexPath()));
  }
}

TEST(BuildFailure, KeyOfNoTypeOrNoWidthTouchesNoFile) {
  struct {
    const char* name;
    int width;
    std::optional<Value> value;
    Want want;
  } kCases[] = {
      {"an array", 40, Value::MakeArray(), {"DBFNTX", 33, 1026, "Data type error", "", "", 0, 0}},
      {"NIL", 40, Value(), {"DBFNTX", 33, 1026, "Data type error", "", "", 0, 0}},
      {"a field of width 0",
       0,
       std::nullopt,
       {"DBFNTX", 34, 1026, "Data width error", "", "", 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IndexEnv env;
    env.QuitOnError();
    // An old file under the index name shows whether the build got as far as replacing it.
    WriteFile(env.IndexPath(), "OLD INDEX");
    env.UseTable(c.width, Keys(9));
    // override_value replaces the block's result; nullopt keeps it, leaving the width-0 field as
    // the only cause.
    env.block->override_value = c.value;
    // The record pointer must be back on 5 after the failure.
    env.area->GoTo(5);
    env.Build();
    ASSERT_EQ(env.handler->records.size(), 1u);
    ExpectRecord(*env.handler->records[0], c.want);
    EXPECT_EQ(env.area->recno(), 5u);
    EXPECT_EQ(ReadFile(env.IndexPath()), "OLD INDEX");
    // Order number 0: no order is attached to the area.
    EXPECT_EQ(env.area->order_number(), 0);
  }
}

TEST(BuildFailure, TreePastFourGibibytesIsRefused) {
  IndexEnv env;
  env.QuitOnError();
  WriteFile(env.IndexPath(), "OLD INDEX");
  env.UseTable(40, Keys(3));
  // 80,000,000 records would need a tree past 4 GiB, so the build stops before replacing the old
  // file.
  env.area->claimed_count = 80000000;  // about 4.4 million pages
  env.Build();
  ASSERT_EQ(env.handler->records.size(), 1u);
  ExpectRecord(*env.handler->records[0], {"DBFNTX", 31, 1029, "Limit exceeded", "", "", 0, 0});
  EXPECT_EQ(ReadFile(env.IndexPath()), "OLD INDEX");
}

TEST(BuildFailure, MissingKeyFieldRaisesInTheKeyBlock) {
  IndexEnv env;
  env.QuitOnError();
  WriteFile(env.IndexPath(), "OLD INDEX");
  tables::Field f;
  // The field is C031 while the key text names C030, so the key block cannot find it.
  f.name = "C031";
  f.length = 40;
  env.UseFields({f}, {"A"});
  env.Build();
  ASSERT_EQ(env.handler->records.size(), 1u);
  const auto& r = *env.handler->records[0];
  ExpectRecord(r, {"BASE", 14, 1003, "Variable does not exist", "", "C030", 0, 1});
  EXPECT_EQ(r.procname, "(b)MAIN");
  EXPECT_EQ(r.procline, 34);
  EXPECT_EQ(Stack(r), (std::vector<std::string>{"(b)MAIN:34:" + std::string(check::kModuleName),
                                                "ORDCREATE:0:", "DBCREATEINDEX:0:",
                                                "MAIN:34:" + std::string(check::kModuleName)}));
  EXPECT_EQ(ReadFile(env.IndexPath()), "OLD INDEX");
}

TEST(BuildFailure, ReadOnlyIndexFileCannotBeCreated) {
  IndexEnv env;
  WriteFile(env.IndexPath(), "OLD INDEX");
  // Owner read only: the create fails with OS code 5.
  std::filesystem::permissions(env.IndexPath(), std::filesystem::perms::owner_read);
  env.UseTable(40, Keys(30));
  env.area->GoTo(4);
  env.Build();  // Default
  // The scripted handler answers false by default, so the build gives up: no order, the old bytes
  // and record 4 all kept.
  ASSERT_EQ(env.handler->records.size(), 1u);
  ExpectRecord(*env.handler->records[0],
               {"DBFNTX", 20, 1006, "Create error", "m206.ntx", "", 5, 1 | 4});
  EXPECT_EQ(env.handler->records[0]->procname, "ORDCREATE");
  EXPECT_EQ(ReadFile(env.IndexPath()), "OLD INDEX");
  EXPECT_EQ(env.area->order_number(), 0);
  EXPECT_TRUE(env.area->orders().empty());
  EXPECT_EQ(env.area->recno(), 4u);

  // Retry once the cause is gone.
  IndexEnv retry;
  WriteFile(retry.IndexPath(), "OLD INDEX");
  std::filesystem::permissions(retry.IndexPath(), std::filesystem::perms::owner_read);
  // This handler answers true, and on_call restores write permission before that answer, so the
  // second try succeeds.
  retry.handler = errors::testing::InstallScriptedHandler(retry.errors, {Value::Logical(true)});
  retry.handler->on_call = [&](errors::ErrorRecord&) {
    std::filesystem::permissions(retry.IndexPath(), std::filesystem::perms::owner_all);
  };
  retry.UseTable(40, Keys(30));
  retry.Build();
  ASSERT_EQ(retry.handler->records.size(), 1u);
  // The record counts one try, and no second record is raised because the retry works.
  EXPECT_EQ(retry.handler->records[0]->tries, 1);
  EXPECT_EQ(retry.area->order_number(), 1);
  // Thirty keys make three tree pages plus the header, 4096 bytes.
  EXPECT_EQ(retry.IndexBytes().size(), 4096u);
}

// An index name that is a link to another file is refused as access denied,
// like a read-only file; Retry succeeds once the link is gone.
TEST(BuildFailure, LinkedIndexNameIsRefusedUntilTheLinkIsGone) {
  IndexEnv env;
  WriteFile(env.dir + "/other.dbf", "OTHER FILE");
  // The index name becomes a relative link to other.dbf in the same directory.
  std::filesystem::create_symlink("other.dbf", env.IndexPath());
  env.handler = errors::testing::InstallScriptedHandler(env.errors, {Value::Logical(true)});
  // Removing the link on the first error lets the retry create a plain file.
  env.handler->on_call = [&](errors::ErrorRecord&) { std::filesystem::remove(env.IndexPath()); };
  env.UseTable(40, Keys(30));
  env.Build();
  ASSERT_EQ(env.handler->records.size(), 1u);
  ExpectRecord(*env.handler->records[0],
               {"DBFNTX", 20, 1006, "Create error", "m206.ntx", "", 5, 1 | 4});
  // The link's target is never written.
  EXPECT_EQ(ReadFile(env.dir + "/other.dbf"), "OTHER FILE");
  EXPECT_EQ(env.area->order_number(), 1);
  EXPECT_FALSE(std::filesystem::is_symlink(env.IndexPath()));
  EXPECT_EQ(env.IndexBytes().size(), 4096u);
}

TEST(BuildFailure, IndexFileHeldByAnotherProgramKeepsItsBytes) {
  IndexEnv env;
  WriteFile(env.IndexPath(), "HELD INDEX");
  // A second descriptor in this process holds an exclusive flock, as another program would.
  int fd = ::open(env.IndexPath().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  env.UseTable(40, Keys(30));
  env.Build();  // Default
  ASSERT_EQ(env.handler->records.size(), 1u);
  ExpectRecord(*env.handler->records[0],
               {"DBFNTX", 20, 1006, "Create error", "m206.ntx", "", 32, 1 | 4});
  // The held file is neither truncated nor written.
  EXPECT_EQ(ReadFile(env.IndexPath()), "HELD INDEX");

  // Retry succeeds once the other program lets go.
  env.handler = errors::testing::InstallScriptedHandler(env.errors, {Value::Logical(true)});
  // A fresh handler starts a fresh record list, so the count below covers only this build; closing
  // the descriptor drops the lock before the retry.
  env.handler->on_call = [&](errors::ErrorRecord&) { ::close(fd); };
  env.Build();
  EXPECT_EQ(env.handler->records.size(), 1u);
  EXPECT_EQ(env.area->order_number(), 1);
}

// The failures that offer neither Retry nor Default: Quit stops the run; the
// temporary sort file is gone and the index file stays, incomplete.
TEST(BuildFailure, SortAndWriteFailuresStopTheRun) {
  struct {
    const char* name;
    int records;
    uint32_t run_size;
    Call call;
    int nth, os_code, times;
    size_t short_bytes;
    Want want;
    bool temp_name;  // the file name is the temporary sort file's
    bool order_attached;
    // After a failed write to the index file its header page stays zero; any
    // other stop still writes it.
    bool header_zero;
  } kCases[] = {
      {"no temporary sort file",
       50,
       10,
       Call::kCreateTemporary,
       1,
       5,
       -1,
       0,
       {"DBFNTX", 20, 1060, "Create error", "", "", 5, 0},
       true,
       false,
       false},
      {"a sort run written short",
       50,
       10,
       Call::kWriteAt,
       1,
       0,
       1,
       10,
       {"DBFNTX", 24, 1061, "Write error", "", "", 0, 0},
       true,
       false,
       false},
      {"a chunk read back short",
       50,
       10,
       Call::kReadAt,
       1,
       0,
       1,
       10,
       {"DBFNTX", 23, 1062, "Read error", "", "", 0, 0},
       true,
       false,
       false},
      {"the write block written short",
       100,
       0,
       Call::kWriteAt,
       1,
       0,
       1,
       100,
       {"DBFNTX", 24, 1011, "Write error", "m206.ntx", "", 0, 0},
       false,
       true,
       true},
      {"the disk full for the write block",
       100,
       0,
       Call::kWriteAt,
       1,
       112,
       1,
       0,
       {"DBFNTX", 24, 1011, "Write error", "m206.ntx", "", 112, 0},
       false,
       true,
       true},
      {"a page read short while rebalancing",
       19,
       0,
       Call::kReadAt,
       2,
       0,
       1,
       10,
       {"DBFNTX", 23, 1010, "Read error", "m206.ntx", "", 0, 0},
       false,
       true,
       false},
      {"the header written short",
       5,
       0,
       Call::kWriteAt,
       2,
       0,
       1,
       10,
       {"DBFNTX", 24, 1011, "Write error", "m206.ntx", "", 0, 0},
       false,
       true,
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IndexEnv env;
    env.use_failing = true;
    // Run size 10 with 50 records sends the sort through runs in a temporary file; run size 0
    // leaves the 100-record and smaller tables to the sorter's rule.
    env.options.sort.run_size = c.run_size;
    env.UseTable(40, Keys(c.records));
    // nth, os_code, times and short_bytes choose which use of the call fails, how and how often;
    // for five records the header is the second write, after the single page.
    env.failing.Fail(c.call, c.nth, c.os_code, c.times, c.short_bytes);
    // The temporary sort file, held open while the error is handled, has no
    // name in the directory: a process killed now leaves nothing behind.
    size_t temp_files_meanwhile = 0;
    env.handler->on_call = [&](errors::ErrorRecord&) {
      temp_files_meanwhile = env.TempFileCount();
      // Quit is requested inside the handler, so the build stops on this first error.
      env.run.RequestQuit();
    };
    env.Build();
    // The temporary file was already nameless while the handler ran.
    EXPECT_EQ(temp_files_meanwhile, 0u);
    ASSERT_EQ(env.handler->records.size(), 1u);  // nothing more while the stop is pending
    Want want = c.want;
    if (c.temp_name) {
      // A failed create reports the name template; any later failure reports the path of the file
      // that was made.
      want.filename = c.call == Call::kCreateTemporary ? env.temp_dir + "/ntxXXXXXX"
                                                       : env.Ops().last_build().temp_path;
    }
    ExpectRecord(*env.handler->records[0], want);
    EXPECT_TRUE(env.run.stop_pending());
    EXPECT_EQ(env.TempFileCount(), 0u);
    EXPECT_TRUE(std::filesystem::exists(env.IndexPath()));
    // Only the failures on the index file itself leave the order attached.
    EXPECT_EQ(env.area->order_number() == 1, c.order_attached);
    const std::vector<uint8_t> bytes = env.IndexBytes();
    ASSERT_GE(bytes.size(), 1024u);
    // The first 1024 bytes are the header page.
    const bool zero =
        std::all_of(bytes.begin(), bytes.begin() + 1024, [](uint8_t b) { return b == 0; });
    EXPECT_EQ(zero, c.header_zero);
    if (!c.header_zero) {
      EXPECT_EQ(bytes[2], 1);  // update counter
    }
    if (c.call == Call::kCreateTemporary) {
      // Every temporary create fails here (times -1), and 998 attempts are expected before the
      // error is raised.
      EXPECT_EQ(env.failing.count(Call::kCreateTemporary), 998);
    }
  }
}

TEST(BuildFailure, TableBlockReadFailsBeforeAnyPage) {
  IndexEnv env;
  env.QuitOnError();
  env.UseTable(40, Keys(3000));  // 3,000 records of 41 bytes: two blocks
  // Only the first raw read, at offset 100 or below, succeeds; the read of the second block fails.
  env.area->fail_raw_read = [](uint64_t offset) { return offset > 100; };
  env.Build();
  ASSERT_EQ(env.handler->records.size(), 1u);
  ExpectRecord(*env.handler->records[0], {"DBFNTX", 23, 1010, "Read error", "m206.dbf", "", 0, 0});
  // Stopped while reading: the header is written, the file closed and kept.
  EXPECT_EQ(env.IndexBytes().size(), 1024u);
  EXPECT_EQ(env.IndexBytes()[2], 1);  // update counter
  EXPECT_TRUE(env.area->orders().empty());
  // Two reads: the first block and the failing second.
  EXPECT_EQ(env.area->raw_reads, 2);
}

// --- ORDSETFOCUS, DBSEEK, FOUND ---

TEST(SeekFailure, NoTableInTheWorkArea) {
  IndexEnv env;
  // Each operation on an empty area returns NIL and raises its own record; FOUND only answers
  // false.
  EXPECT_TRUE(env.SetFocus(Value::Integer(1)).is_nil());
  EXPECT_TRUE(env.Seek(Pad("A", 40)).is_nil());
  EXPECT_FALSE(env.Ops().Found());
  ASSERT_EQ(env.handler->records.size(), 2u);
  ExpectRecord(*env.handler->records[0],
               {"DBCMD", 35, 2001, "Workarea not in use", "", "ORDSETFOCUS", 0, 4});
  ExpectRecord(*env.handler->records[1],
               {"DBCMD", 35, 2001, "Workarea not in use", "", "DBSEEK", 0, 4});
  EXPECT_EQ(Stack(*env.handler->records[1]),
            (std::vector<std::string>{"DBSEEK:0:", "MAIN:34:" + std::string(check::kModuleName)}));
  // ORDSETFOCUS as a statement, its result dropped, raises the same.
  Value one[1] = {Value::Integer(1)};
  // The statement form passes a null result pointer and still raises the error.
  env.Ops().Focus(one, nullptr);
  ASSERT_EQ(env.handler->records.size(), 3u);
  ExpectRecord(*env.handler->records[2],
               {"DBCMD", 35, 2001, "Workarea not in use", "", "ORDSETFOCUS", 0, 4});
  EXPECT_EQ(
      Stack(*env.handler->records[2]),
      (std::vector<std::string>{"ORDSETFOCUS:0:", "MAIN:34:" + std::string(check::kModuleName)}));
}

TEST(SeekFailure, NilValueIsAnArgumentError) {
  IndexEnv env;
  env.QuitOnError();
  env.UseTable(40, Keys(3));
  env.Build();
  Value nil_arg[1] = {Value()};
  EXPECT_TRUE(env.Ops().Seek(nil_arg).is_nil());
  EXPECT_TRUE(env.Ops().Seek({}).is_nil());
  ASSERT_EQ(env.handler->records.size(), 1u);  // the second meets the pending stop
  ExpectRecord(*env.handler->records[0], {"DBCMD", 1, 1001, "Argument error", "", "DBSEEK", 0, 0});
}

TEST(SeekFailure, WorkareaNotIndexedLeavesPositionAndFlags) {
  IndexEnv env;
  env.use_failing = true;
  // The first create of the index file fails with OS code 5, and the default answer leaves the
  // area without an order.
  env.failing.Fail(Call::kCreate, 1, 5);
  env.UseTable(40, Keys(3));
  env.Build();  // Create error, Default: no order
  ASSERT_EQ(env.area->order_number(), 0);
  env.area->GoTo(2);
  // Found is set by hand to show that a refused seek leaves it alone.
  env.area->set_found(true);
  for (int pass = 0; pass < 3; ++pass) {
    // Three passes show the refusal repeats with no change of state.
    Value r = env.Seek(Pad("KEY100001", 40));
    ASSERT_TRUE(r.is_logical());
    EXPECT_FALSE(r.logical());
    EXPECT_TRUE(env.Ops().Found());  // the unchanged flag
    EXPECT_EQ(env.area->recno(), 2u);
    EXPECT_FALSE(env.area->eof());
  }
  // One create error, then one record per seek; records[1] is the first seek's.
  ASSERT_EQ(env.handler->records.size(), 4u);
  const auto& r = *env.handler->records[1];
  ExpectRecord(r, {"DBFNTX", 36, 1201, "Workarea not indexed", "", "", 0, 4});
  EXPECT_EQ(r.procname, "DBSEEK");
}

TEST(SeekFailure, DamagedIndexFile) {
  struct {
    const char* name;
    bool mapping;
    std::function<void(const std::string& path)> damage;
    Want want;
    bool seek_first = false;  // a seek before the damage (the separator copy is made)
  } kCases[] = {
      {"file cut short, read",
       false,
       [](const std::string& p) { ::truncate(p.c_str(), 2048); },
       {"DBFNTX", 23, 1010, "Read error", "m206.ntx", "", 0, 0}},
      {"file cut short under the mapping",
       true,
       [](const std::string& p) { ::truncate(p.c_str(), 2048); },
       {"DBFNTX", 23, 1010, "Read error", "m206.ntx", "", 0, 0}},
      {"root offset 0",
       true,
       [](const std::string& p) {
         // Zeroing header bytes 4 to 7 makes the root offset 0.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4);
         f.write("\0\0\0\0", 4);
       },
       {"DBFNTX", 32, 1012, "Corruption detected", "m206.ntx", "", 0, 0}},
      {"key count beyond the page",
       false,
       [](const std::string& p) {
         // Every page but the root and the first leaf, which the build's move
         // to the top left in the cache.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         // The first two bytes of each listed page get a key count too large for any page.
         for (int offset = 2048; offset < 58368; offset += 1024) {
           f.seekp(offset);
           f.write("\xe7\x03", 2);
         }
       },
       {"DBFNTX", 32, 1012, "Corruption detected", "m206.ntx", "", 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IndexEnv env;
    env.QuitOnError();
    // The same damage is met through plain reads or, where mapping is set, through the memory
    // mapping.
    env.options.seek.use_mapping = c.mapping;
    env.UseTable(40, Keys(1000));
    env.Build();
    // 1000 keys need 57 tree pages, plus the header: 58 × 1024 = 59392 bytes.
    ASSERT_EQ(env.IndexBytes().size(), 59392u);
    if (c.seek_first) {
      ASSERT_TRUE(env.Seek(Pad("KEY100001", 40)).logical());
      auto* order = dynamic_cast<NtxOrder*>(env.area->controlling_order());
      ASSERT_TRUE(order->has_separator_index());
    }
    c.damage(env.IndexPath());
    // KEY100500 is record 501's key, so the seek must go below the root into pages the damage
    // reached.
    Value r = env.Seek(Pad("KEY100500", 40));
    ASSERT_TRUE(r.is_logical());
    EXPECT_FALSE(r.logical());
    ASSERT_EQ(env.handler->records.size(), 1u);
    ExpectRecord(*env.handler->records[0], c.want);
  }
}

TEST(SeekFailure, RecordReadFailsWhilePassingDeletedRecords) {
  IndexEnv env;
  env.QuitOnError();
  // Three equal keys with record 1 deleted: the seek lands on record 1 and must move on to record
  // 2, which cannot be read.
  env.UseTable(40, {"B", "B", "B"}, {1});
  env.Build();
  env.area->unreadable.insert(2);
  Value r = env.Seek(Pad("B", 40));
  ASSERT_TRUE(r.is_logical());
  EXPECT_FALSE(r.logical());
  ASSERT_EQ(env.handler->records.size(), 1u);
  // The read error names the table file, not the index.
  ExpectRecord(*env.handler->records[0], {"DBFNTX", 23, 1010, "Read error", "m206.dbf", "", 0, 0});
}

}  // namespace
}  // namespace platform::index
