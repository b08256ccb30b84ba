#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Result {
  int code = -1;
  std::string out, err;
};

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
  // before the program, `redirect` after its arguments.
  Result Run(const std::vector<std::string>& args, const std::string& prefix = "",
             const std::string& redirect = "") {
    std::string cmd = "cd '" + dir_.string() + "' && " + prefix + "'" PRICECHECK_BINARY "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += redirect;
    cmd += " </dev/null >'" + (dir_ / ".out").string() + "' 2>'" + (dir_ / ".err").string() + "'";
    int status = std::system(cmd.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(dir_ / ".out");
    r.err = ReadFile(dir_ / ".err");
    fs::remove(dir_ / ".out");
    fs::remove(dir_ / ".err");
    return r;
  }

  fs::path dir_;
};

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
