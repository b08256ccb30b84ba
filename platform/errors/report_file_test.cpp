// The error report's files on a real disk: replace, append, fall-back, the
// silent give-up, the lock, and the unrecoverable error's text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/errors/report.h"
#include "platform/run/testing/failing_file_system.h"

namespace platform::errors {
namespace {

namespace fsys = std::filesystem;

class ReportFileTest : public ::testing::Test {
 protected:
  ReportFileTest() : real_(run::MakePosixFileSystem()), failing_(*real_) {
    char tmpl[] = "/tmp/report_file_test.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~ReportFileTest() override { fsys::remove_all(dir_); }

  // The lookup without regard to case that the run's file names get.
  ReportFiles Files() {
    return ReportFiles{failing_, [this](const std::string& name) {
                         std::optional<std::string> found = real_->FindIgnoringCase(dir_, name);
                         return dir_ + "/" + (found ? *found : name);
                       }};
  }

  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : fsys::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::function<ReportLines()> Lines(std::vector<std::string> lines) {
    return [lines] { return ReportLines{lines, true}; };
  }

  std::unique_ptr<run::FileSystem> real_;
  run::FailingFileSystem failing_;
  std::string dir_;
};

using NameList = std::vector<std::string>;

TEST_F(ReportFileTest, ReplacesTheOldReportWithCrLfLines) {
  Put("error.log", "an older report, longer than the new one\r\n");
  EXPECT_TRUE(WriteReport(Files(), "error.log", false, false, Lines({"one", "", "three"})));
  EXPECT_EQ(Get("error.log"), "one\r\n\r\nthree\r\n");
}

TEST_F(ReportFileTest, AnExistingUpperCaseNameIsTheFileReplaced) {
  Put("ERROR.LOG", "old");
  EXPECT_TRUE(WriteReport(Files(), "error.log", false, false, Lines({"new"})));
  EXPECT_EQ(Names(), (NameList{"ERROR.LOG"}));
  EXPECT_EQ(Get("ERROR.LOG"), "new\r\n");
}

TEST_F(ReportFileTest, AReadOnlyReportKeepsItsContent) {
  Put("error.log", "old");
  ::chmod((dir_ + "/error.log").c_str(), 0444);
  bool built = false;
  EXPECT_FALSE(WriteReport(Files(), "error.log", false, false, [&] {
    built = true;
    return ReportLines{{"new"}, true};
  }));
  EXPECT_FALSE(built);
  EXPECT_EQ(Get("error.log"), "old");
}

TEST_F(ReportFileTest, TheFileIsHeldExclusivelyWhileWritten) {
  int code_during = -1;
  EXPECT_TRUE(WriteReport(Files(), "error.log", false, false, [&] {
    std::unique_ptr<run::File> other;
    code_during =
        real_->Open(dir_ + "/error.log", run::Access::kReadOnly, run::Share::kShared, &other);
    return ReportLines{{"x"}, true};
  }));
  EXPECT_EQ(code_during, run::kOsSharingViolation);
}

TEST_F(ReportFileTest, AppendPutsTheNewReportFirst) {
  // Longer than one 10-byte piece and not a multiple of it.
  const std::string old = "first report line\r\nsecond\r\n";
  Put("error.log", old);
  EXPECT_TRUE(WriteReport(Files(), "error.log", true, false, Lines({"newest"})));
  EXPECT_EQ(Get("error.log"), "newest\r\n" + old);
  EXPECT_EQ(Names(), (NameList{"error.log"}));
}

TEST_F(ReportFileTest, AppendWithoutAnOldFileCreatesIt) {
  EXPECT_TRUE(WriteReport(Files(), "error.log", true, false, Lines({"only"})));
  EXPECT_EQ(Names(), (NameList{"error.log"}));
  EXPECT_EQ(Get("error.log"), "only\r\n");
}

TEST_F(ReportFileTest, AppendWhenTheOldFileCannotBeReadLeavesTheReportInTheTemporaryFile) {
  Put("error.log", "old");
  failing_.Fail(run::FailingFileSystem::Call::kOpen, 1, run::kOsSharingViolation);
  EXPECT_TRUE(WriteReport(Files(), "error.log", true, false, Lines({"new"})));
  EXPECT_EQ(Get("error.log"), "old");
  EXPECT_EQ(Get("_error.log"), "new\r\n");
}

TEST_F(ReportFileTest, AnotherNameFallsBackToErrorLog) {
  fsys::create_directory(dir_ + "/report.txt");  // cannot be created as a file
  EXPECT_TRUE(WriteReport(Files(), "report.txt", false, false, Lines({"x"})));
  EXPECT_EQ(Get("error.log"), "x\r\n");
}

TEST_F(ReportFileTest, ANameBeginningWithErrorLogDoesNotFallBackWhileExactIsOff) {
  fsys::create_directory(dir_ + "/error.log.old");
  EXPECT_FALSE(WriteReport(Files(), "error.log.old", false, false, Lines({"x"})));
  EXPECT_EQ(Names(), (NameList{"error.log.old"}));
  // With EXACT on the name is another one, and error.log takes the report.
  EXPECT_TRUE(WriteReport(Files(), "error.log.old", false, true, Lines({"x"})));
  EXPECT_EQ(Get("error.log"), "x\r\n");
}

TEST_F(ReportFileTest, NoFileAtAllWritesNothing) {
  failing_.Fail(run::FailingFileSystem::Call::kCreate, 1, run::kOsAccessDenied, -1);
  EXPECT_FALSE(WriteReport(Files(), "report.txt", false, false, Lines({"x"})));
  EXPECT_TRUE(Names().empty());
}

TEST_F(ReportFileTest, UnrecoverableTextsStandOnOneLine) {
  AppendUnrecoverableText(Files(), "Can't allocate console");
  AppendUnrecoverableText(Files(), "Can't allocate console (input)");
  EXPECT_EQ(Get("error.log"), "Can't allocate consoleCan't allocate console (input)");

  // Nothing is written when the file cannot be opened.
  Put("error.log", "kept");
  failing_.Fail(run::FailingFileSystem::Call::kOpenForAppend, 1, run::kOsSharingViolation);
  AppendUnrecoverableText(Files(), "lost");
  EXPECT_EQ(Get("error.log"), "kept");
}

}  // namespace
}  // namespace platform::errors
