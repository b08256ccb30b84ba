#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/run/testing/other_processes.h"
#include "platform/run/testing/read_file.h"
#include "platform/tables/testing/table_writer.h"
#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;
using platform::run::testing::ReadFile;
using platform::tables::testing::MakeTable;
using platform::tables::testing::RecordSpec;

using Result = test_support::ProgramResult;
using test_support::ProgramSpawn;
using test_support::RunProgram;
using test_support::SpawnProgram;

// A scratch directory holding a copy of the sample tables.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pricecheck-cli-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* t : {"m206.dbf", "qvt_precos.dbf"})
      fs::copy_file(fs::path(PRICECHECK_SAMPLES) / t, dir_ / t);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program in the scratch directory with no terminal; `prefix` comes
  // before the program, `redirect` after the standard redirections.
  Result Run(const std::vector<std::string>& args, const std::string& prefix = "",
             const std::string& redirect = "") {
    return RunProgram({.directory = dir_, .args = args, .before = prefix, .redirect = redirect});
  }

  // The scratch directory again as SetUp left it.
  void Reset() {
    TearDown();
    SetUp();
  }

  // An item master large enough that its index build can be caught while it
  // runs (the temporary sort file is used from 24,577 records on).
  void LargeItemMaster() {
    std::vector<RecordSpec> items;
    constexpr uint64_t kCount = 300000;
    for (uint64_t i = 0; i < kCount; ++i)
      items.push_back({{"ITEM " + std::to_string(i * 7919 % kCount)}});
    MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, items);
  }

  // Starts the program without a shell, so that the test can act while it
  // runs: `stderr_fd` becomes its descriptor 2 (-1: closed at start), and
  // SIGPIPE has its default action, as a program started by a shell has.
  // With `input_closed` descriptor 0 is closed too; `fd5` (when not -1)
  // becomes descriptor 5. A `hidden` directory (such as /dev) is covered by
  // an empty one in a mount namespace of the program's own (exit code 125
  // where that is refused).
  pid_t Spawn(const std::vector<std::string>& args, int stderr_fd, const std::string& tmpdir = "",
              bool input_closed = false, int fd5 = -1, const std::string& hidden = "") {
    ProgramSpawn spawn{
        .directory = dir_, .args = args, .stderr_fd = stderr_fd, .input_closed = input_closed};
    if (!tmpdir.empty()) spawn.env.push_back({"TMPDIR", tmpdir});
    if (fd5 >= 0) spawn.descriptors.push_back({5, fd5});
    spawn.hidden = hidden;
    return SpawnProgram(spawn);
  }

  // Waits until the running program holds open a file whose path satisfies
  // `wanted`; false when the program ended first (*status then holds how).
  static bool WaitForOpenFile(pid_t pid, const std::function<bool(const std::string&)>& wanted,
                              int* status) {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (;;) {
      if (::waitpid(pid, status, WNOHANG) == pid) return false;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(fds, ec)) {
        std::error_code link_ec;
        const fs::path target = fs::read_symlink(e.path(), link_ec);
        if (!link_ec && wanted(target.string())) return true;
      }
      ::usleep(100);
    }
  }

  // Starts the program with `start` and stops it with `sig` once it holds a
  // file that `wanted` names; a run that ends before is started again, a few
  // times. Returns the wait status, or -1 when no run could be caught.
  int SignalWhenOpen(const std::function<pid_t()>& start,
                     const std::function<bool(const std::string&)>& wanted, int sig) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const pid_t pid = start();
      if (pid <= 0) return -1;
      int status = 0;
      if (!WaitForOpenFile(pid, wanted, &status)) continue;
      ::kill(pid, sig);
      ::waitpid(pid, &status, 0);
      return status;
    }
    return -1;
  }

  fs::path dir_;
};

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST_F(CliTest, ANormalRunLeavesOnlyTheIndex) {
  std::string before_items = ReadFile(dir_ / "m206.dbf");
  std::string before_prices = ReadFile(dir_ / "qvt_precos.dbf");
  Result r = Run({"//GT:nul"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Ten item records: one leaf, the root, after the header page.
  EXPECT_EQ(fs::file_size(dir_ / "m206.ntx"), 2048u);
  EXPECT_EQ(ReadFile(dir_ / "m206.dbf"), before_items);
  EXPECT_EQ(ReadFile(dir_ / "qvt_precos.dbf"), before_prices);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir_)) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"m206.dbf", "m206.ntx", "qvt_precos.dbf"}));
}

TEST_F(CliTest, ArgumentsOfTheMainProcedureChangeNothing) {
  Run({"//GT:nul"});
  std::string index = ReadFile(dir_ / "m206.ntx");
  Result r = Run({"abc", "/INFO", "//IN", "//GT:nul"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir_ / "m206.ntx"), index);
}

TEST_F(CliTest, TraceLogIsEmptiedButNeverCreated) {
  Run({"//GT:nul"});
  EXPECT_FALSE(fs::exists(dir_ / "trace.log"));
  std::ofstream(dir_ / "trace.log") << "old trace\r\n";
  Run({"//GT:nul"});
  ASSERT_TRUE(fs::exists(dir_ / "trace.log"));
  EXPECT_EQ(fs::file_size(dir_ / "trace.log"), 0u);
}

TEST_F(CliTest, InfoLinesGoToTheErrorOutputOrWhereStderrSendsThem) {
  Result r = Run({"//INFO", "//GT:nul"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  std::istringstream lines(r.err);
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  ASSERT_GE(got.size(), 4u);
  for (const std::string& l : got) EXPECT_EQ(l.back(), '\r') << l;
  EXPECT_EQ(got.back().rfind("DS avail=", 0), 0u) << got.back();
  EXPECT_NE(got.back().find("KB  OS avail="), std::string::npos);
  EXPECT_NE(got.back().find("KB  EMM avail=0KB  MemStat:Off  MT:Off  Opt:2\r"), std::string::npos);

  Result to_stdout = Run({"//STDERR", "//INFO", "//GT:nul"});
  EXPECT_EQ(to_stdout.err, "");
  EXPECT_EQ(to_stdout.out.size(), r.err.size());
  Result first_decides = Run({"//STDERR:0", "//STDERR:-1", "//INFO", "//GT:nul"});
  EXPECT_EQ(first_decides.err, "");
  Result negative = Run({"//STDERR:-1", "//INFO", "//GT:nul"});
  EXPECT_EQ(negative.out, "");
  EXPECT_FALSE(negative.err.empty());
}

TEST_F(CliTest, WithoutATerminalTheConsoleFailureGoesWhereStderrSendsIt) {
  const std::string report = "\r\nUnrecoverable error 10001: Can't allocate console\r\n";
  enum Where { kStandardError, kStandardOutput, kFive };
  struct {
    std::vector<std::string> args;
    Where where;
  } cases[] = {
      {{}, kStandardError},    {{"//STDERR"}, kStandardOutput},   {{"//STDERR:0"}, kStandardOutput},
      {{"//STDERR:5"}, kFive}, {{"//STDERR:-1"}, kStandardError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no switch" : c.args[0]);
    fs::remove(dir_ / "error.log");
    // setsid: a session of its own, so that no controlling terminal is there.
    Result r = Run(c.args, "setsid -w ", " 5>'" + (dir_ / "fd5.txt").string() + "'");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.where == kStandardError ? report : "");
    EXPECT_EQ(r.out, c.where == kStandardOutput ? report : "");
    EXPECT_EQ(ReadFile(dir_ / "fd5.txt"), c.where == kFive ? report : "");
    EXPECT_EQ(ReadFile(dir_ / "error.log"), "Can't allocate console");
    EXPECT_FALSE(fs::exists(dir_ / "m206.ntx"));
  }
}

TEST_F(CliTest, BuildReport) {
  Result r = Run({"//BUILD", "//GT:nul"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("Code version: 10\r\n"), std::string::npos) << r.err;
}

TEST_F(CliTest, MissingItemMasterUnderNoAlertQuitsWithTheReport) {
  fs::remove(dir_ / "m206.dbf");
  Result r = Run({"//NOALERT", "//GT:nul"});
  EXPECT_EQ(r.code, 1);
  ASSERT_TRUE(fs::exists(dir_ / "error.log"));
  std::string log = ReadFile(dir_ / "error.log");
  EXPECT_NE(log.find("Subsystem Call ....: DBFNTX\r\n"), std::string::npos);
  EXPECT_NE(log.find("System Code .......: 1001\r\n"), std::string::npos);
  EXPECT_NE(log.find("Involved File .....: m206.dbf\r\n"), std::string::npos);
  EXPECT_NE(log.find("Dos Error Code ....: 2\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "m206.ntx"));
}

// Without a terminal the screen is still kept, cell by cell and with its
// cursor, for the screen dump of the error report: an error after a miss
// shows the miss line where it was written, and the error's text from where
// the miss line left the cursor.
TEST_F(CliTest, TheNullConsolesScreenAndItsMissLineReachTheReport) {
  const std::string kPao = "PAO" + std::string(37, ' ');
  struct {
    const char* name;
    std::vector<platform::tables::testing::FieldSpec> item_fields;
    std::vector<RecordSpec> items;
    std::string error;  // the report's error lines
    std::string row12;  // the dump's row 12, between its borders
  } kCases[] = {
      // A found description adds 1 to the item's logical W_ACHOU: the error
      // comes after the first miss has been shown.
      {"a later error",
       {{"C030", 'C', 40}, {"W_ACHOU", 'L', 1}},
       {{{"CAFE", "T"}}},
       "System Code .......: 1086\r\nDefault Status ....: .F.\r\n"
       "Description .......: Argument error\r\nOperation .........: ++\r\n"
       "Arguments .........:  [ 1] = Type: L Val: .T.\r\n",
       "          nao achou \"" + kPao + "\"Error BASE/1086  A"},
      // The item's numeric WDESCRICAO is the description of the miss line,
      // which cannot be joined: the error names the first join's operands.
      {"a miss line that cannot be joined",
       {{"C030", 'C', 40}, {"WDESCRICAO", 'N', 5}},
       {{{"CAFE", "7"}}},
       "System Code .......: 1081\r\nDefault Status ....: .F.\r\n"
       "Description .......: Argument error\r\nOperation .........: +\r\n"
       "Arguments .........:  [ 1] = Type: C Val: nao achou \" [ 2] = Type: N Val:     0\r\n",
       "          Error BASE/1081  Argument error: + Arguments: ( [ 1] = Type: C Val: na"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Reset();
    MakeTable(dir_.string(), "m206", c.item_fields, c.items);
    MakeTable(dir_.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}},
              {{{"PAO"}}, {{"CAFE"}}, {{"SAL"}}});
    Result r = Run({"//GT:nul"});
    EXPECT_EQ(r.code, 1);
    const std::string log = ReadFile(dir_ / "error.log");
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
    const size_t dump = log.find("Video Screen Dump");
    ASSERT_NE(dump, std::string::npos) << log;
    std::istringstream rows(log.substr(dump));
    std::string row;
    std::getline(rows, row);  // the title
    std::getline(rows, row);  // an empty line
    std::getline(rows, row);  // the top border
    for (int n = 0; n <= 12; ++n) std::getline(rows, row);
    EXPECT_EQ(row, "|" + c.row12 + "|\r");
  }
}

TEST_F(CliTest, TableNamesAreFoundWithoutRegardToCase) {
  fs::rename(dir_ / "m206.dbf", dir_ / "M206.DBF");
  fs::rename(dir_ / "qvt_precos.dbf", dir_ / "Qvt_Precos.dbf");
  std::ofstream(dir_ / "M206.NTX") << "an old index of another shape";
  Result r = Run({"//GT:nul"});
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(fs::exists(dir_ / "error.log"));
  // The existing index file is the one replaced, not a second one beside it.
  EXPECT_FALSE(fs::exists(dir_ / "m206.ntx"));
  EXPECT_EQ(fs::file_size(dir_ / "M206.NTX"), 2048u);
}

// A name the run writes ("m206.ntx", "error.log", "trace.log") that is a
// symbolic link, a hard link or a dangling link is refused as an access
// denial of that file: the target keeps its bytes and no file is created
// elsewhere.
TEST_F(CliTest, LinkedNamesAreNeverWrittenThrough) {
  enum class Link { kSymbolic, kHard, kDangling };
  struct {
    const char* file;
    Link link;
  } kCases[] = {
      {"m206.ntx", Link::kSymbolic},  {"m206.ntx", Link::kHard},  {"m206.ntx", Link::kDangling},
      {"error.log", Link::kSymbolic}, {"error.log", Link::kHard}, {"error.log", Link::kDangling},
      {"trace.log", Link::kSymbolic}, {"trace.log", Link::kHard}, {"trace.log", Link::kDangling},
  };
  const char* kLinkNames[] = {"symbolic link", "hard link", "dangling link"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " as a " + kLinkNames[static_cast<int>(c.link)]);
    Reset();
    const std::string file = c.file;
    // The report needs a failed run: the item master is missing.
    if (file == "error.log") fs::remove(dir_ / "m206.dbf");
    const fs::path elsewhere = dir_.string() + "-elsewhere";
    fs::remove(elsewhere);
    switch (c.link) {
      case Link::kSymbolic:
        fs::create_symlink("qvt_precos.dbf", dir_ / file);
        break;
      case Link::kHard:
        fs::create_hard_link(dir_ / "qvt_precos.dbf", dir_ / file);
        break;
      case Link::kDangling:
        fs::create_symlink(elsewhere, dir_ / file);
        break;
    }
    const std::string items = ReadFile(dir_ / "m206.dbf");
    const std::string prices = ReadFile(dir_ / "qvt_precos.dbf");
    Result r = Run({"//GT:nul", "//NOALERT"});
    EXPECT_TRUE(ReadFile(dir_ / "m206.dbf") == items) << "the item master changed";
    EXPECT_TRUE(ReadFile(dir_ / "qvt_precos.dbf") == prices) << "the price table changed";
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_EQ(fs::is_symlink(dir_ / file), c.link != Link::kHard);
    if (file == "m206.ntx") {
      // The index's create error with access denied: no index, a report.
      EXPECT_EQ(r.code, 1);
      std::string log = ReadFile(dir_ / "error.log");
      EXPECT_NE(log.find("Description .......: Create error\r\n"), std::string::npos);
      EXPECT_NE(log.find("System Code .......: 1006\r\n"), std::string::npos);
      EXPECT_NE(log.find("Involved File .....: m206.ntx\r\n"), std::string::npos);
      EXPECT_NE(log.find("Dos Error Code ....: 5\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(r.code, file == "error.log" ? 1 : 0);
    }
    fs::remove(elsewhere);
  }
}

// With descriptors 0 and 2 closed at start and the error output sent to
// descriptor 5, the item master would take 0 and the index file 2: the
// abnormal termination's text, which goes to descriptor 2, must go nowhere
// instead, neither into the index nor into a report.
TEST_F(CliTest, AClosedErrorOutputLeadsIntoNoTable) {
  LargeItemMaster();
  const std::string items = ReadFile(dir_ / "m206.dbf");
  const std::string prices = ReadFile(dir_ / "qvt_precos.dbf");
  const int five = ::open((dir_ / "five.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(five, 0);
  const int status = SignalWhenOpen(
      [&] { return Spawn({"//GT:nul", "//STDERR:5"}, -1, "", /*input_closed=*/true, five); },
      [](const std::string& path) { return EndsWith(path, "/m206.ntx"); }, SIGSEGV);
  ::close(five);
  if (status == -1) GTEST_SKIP() << "the index build ended before it could be interrupted";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(ReadFile(dir_ / "m206.ntx").find("Abnormal program termination"), std::string::npos)
      << "the text went into the index file";
  EXPECT_FALSE(fs::exists(dir_ / "error.log"));
  EXPECT_EQ(ReadFile(dir_ / "five.txt"), "");
  EXPECT_TRUE(ReadFile(dir_ / "m206.dbf") == items) << "the item master changed";
  EXPECT_TRUE(ReadFile(dir_ / "qvt_precos.dbf") == prices) << "the price table changed";
}

// The standard error inherited open read-write on the price table (a
// redirection typo, 2<>qvt_precos.dbf): the abnormal termination's text,
// which goes to descriptor 2 and nowhere else, leaves the table as it was,
// also where /dev is empty (a container) and /dev/null cannot take the
// number. The same for a regular file open read-write that the run cannot
// tell from a table (here a copy of the price table, as an overlay would
// show the table itself under another identity).
TEST_F(CliTest, AnErrorOutputOnATableLeadsIntoNoTable) {
  struct {
    const char* name;
    const char* file;
    const char* hidden;
  } kCases[] = {
      {"the price table", "qvt_precos.dbf", ""},
      {"the price table, /dev empty", "qvt_precos.dbf", "/dev"},
      {"a copy of the price table", "copia.dbf", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Reset();
    LargeItemMaster();
    fs::copy_file(dir_ / "qvt_precos.dbf", dir_ / "copia.dbf");
    if (*c.hidden != '\0') {
      std::string why;
      if (platform::run::testing::InMountNamespaceWithout(
              c.hidden, [] { return 0; }, &why) != 0) {
        std::cout << "[ SKIPPED ROW ] no mount namespace here: " << why << "\n";
        continue;
      }
    }
    const std::string before = ReadFile(dir_ / c.file);
    const int file = ::open((dir_ / c.file).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const int status = SignalWhenOpen(
        [&] { return Spawn({"//GT:nul"}, file, "", false, -1, c.hidden); },
        [](const std::string& path) { return EndsWith(path, "/m206.ntx"); }, SIGSEGV);
    ::close(file);
    if (status == -1) {
      std::cout << "[ SKIPPED ROW ] the index build ended before it could be interrupted\n";
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(ReadFile(dir_ / c.file) == before) << c.file << " changed";
  }
}

// The temporary sort file has no name in the temporary directory while the
// build holds it, so a process killed meanwhile leaves nothing there.
TEST_F(CliTest, AKilledIndexBuildLeavesNoTemporaryFile) {
  LargeItemMaster();
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  const int status = SignalWhenOpen(
      [&] { return Spawn({"//GT:nul"}, 2, tmp.string()); },
      [&](const std::string& path) { return path.rfind(tmp.string() + "/", 0) == 0; }, SIGKILL);
  if (status == -1) GTEST_SKIP() << "the sort ended before it could be interrupted";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(fs::is_empty(tmp));
}

// Without a terminal, an error output that is a closed pipe loses what is
// written to it, and the run goes on to its end.
TEST_F(CliTest, AClosedErrorOutputPipeDoesNotEndTheRun) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  const pid_t pid = Spawn({"//INFO", "//GT:nul"}, pipe_fds[1]);
  ::close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs::file_size(dir_ / "m206.ntx"), 2048u);
}

// A disk that fills up during the index build: the header page is not
// written after the failed page write, so the file is plainly incomplete.
TEST_F(CliTest, AFullDiskLeavesTheIndexHeaderZero) {
  struct Mount {
    fs::path at;
    bool mounted = false;
    ~Mount() {
      if (mounted) ::umount(at.c_str());
    }
  } disk{dir_ / "disk"};
  fs::create_directories(disk.at);
  // 64 pages of 4 KiB: the tables and the first block of index pages fit, the
  // rest of the index does not.
  if (::mount("tmpfs", disk.at.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "mounting a small tmpfs is refused here (" << std::strerror(errno)
                 << "); the build tests cover the full disk with a file-system double";
  }
  disk.mounted = true;
  std::vector<RecordSpec> items;
  for (int i = 0; i < 3000; ++i) items.push_back({{"ITEM " + std::to_string(i)}});
  MakeTable(disk.at.string(), "m206", {{"C030", 'C', 40}}, items);
  MakeTable(disk.at.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}}, {{{"ITEM 1"}}});
  const std::string table = ReadFile(disk.at / "m206.dbf");
  // Nothing of the run but the index may take the small disk's room.
  const Result r = RunProgram({.directory = disk.at,
                               .args = {"//GT:nul", "//NOALERT"},
                               .read_out = false,
                               .read_err = false});
  ASSERT_EQ(r.signal, 0);
  EXPECT_EQ(r.code, 1);
  const std::string index = ReadFile(disk.at / "m206.ntx");
  ASSERT_GT(index.size(), 1024u);
  EXPECT_EQ(index.substr(0, 1024), std::string(1024, '\0'));
  EXPECT_TRUE(ReadFile(disk.at / "m206.dbf") == table) << "the item master changed";
}

TEST(Samples, CommittedTablesAreWhatTheGeneratorWrites) {
  fs::path out = fs::temp_directory_path() / ("pricecheck-samples-" + std::to_string(getpid()));
  fs::create_directories(out);
  std::string cmd = "'" MAKE_SAMPLES_BINARY "' '" + out.string() + "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* t : {"m206.dbf", "qvt_precos.dbf"})
    EXPECT_EQ(ReadFile(out / t), ReadFile(fs::path(PRICECHECK_SAMPLES) / t)) << t;
  fs::remove_all(out);
}

}  // namespace
