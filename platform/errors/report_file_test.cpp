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

// While the report is written the name still shows the old one, never a part
// of the new; the new one is held exclusively until it is closed.
TEST_F(ReportFileTest, TheNameShowsTheOldReportUntilTheNewOneIsWhole) {
  Put("error.log", "old");
  std::string during;
  EXPECT_TRUE(WriteReport(Files(), "error.log", false, false, [&] {
    during = Get("error.log");
    return ReportLines{{"x"}, true};
  }));
  EXPECT_EQ(during, "old");
  EXPECT_EQ(Get("error.log"), "x\r\n");
  EXPECT_EQ(Names(), (NameList{"error.log"}));

  std::unique_ptr<run::NewFile> held;
  ASSERT_EQ(real_->CreateAnew(dir_ + "/error.log", run::Share::kExclusive, &held), run::kOsOk);
  ASSERT_EQ(held->PutUnderName(), run::kOsOk);
  std::unique_ptr<run::File> other;
  EXPECT_EQ(real_->Open(dir_ + "/error.log", run::Access::kReadOnly, run::Share::kShared, &other),
            run::kOsSharingViolation);
}

// A report whose writing fails anywhere (a full disk) leaves the old report
// as it was and no other file: the new one is put under the name only when
// every write of it succeeded.
TEST_F(ReportFileTest, AReportNotWrittenWholeLeavesTheOldOne) {
  using Call = run::FailingFileSystem::Call;
  const std::string old = "an older report\r\n";
  struct {
    const char* name;
    bool append;
    Call call;
    int nth;
    int os_code;  // 0: a short write
  } kCases[] = {
      {"the first line fails", false, Call::kWriteAt, 1, 112},
      {"a later line stops short", false, Call::kWriteAt, 3, 0},
      {"the name cannot be taken", false, Call::kPutUnderName, 1, run::kOsAccessDenied},
      {"appending, a line fails", true, Call::kWriteAt, 2, 112},
      {"appending, the copy of the old report stops short", true, Call::kWriteAt, 5, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fsys::remove_all(dir_);
    fsys::create_directory(dir_);
    Put("error.log", old);
    failing_.Clear();
    failing_.Fail(c.call, c.nth, c.os_code, 1, 2);
    EXPECT_TRUE(WriteReport(Files(), "error.log", c.append, false, Lines({"one", "two", "three"})));
    EXPECT_EQ(Get("error.log"), old);
    EXPECT_EQ(Names(), (NameList{"error.log"}));
  }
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
  failing_.Fail(run::FailingFileSystem::Call::kAppend, 1, run::kOsSharingViolation);
  AppendUnrecoverableText(Files(), "lost");
  EXPECT_EQ(Get("error.log"), "kept");
}

}  // namespace
}  // namespace platform::errors
