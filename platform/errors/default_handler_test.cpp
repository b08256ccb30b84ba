// The default handler without a console: its silent answers, the quit path
// with its report, the re-entry guard, TRACELOG, the call levels and the
// unrecoverable-error reporter. Files land in a fresh temporary directory
// that the test makes current.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/errors/errors.h"
#include "platform/errors/testing/fake_environment.h"
#include "platform/run/testing/failing_file_system.h"
#include "platform/settings/settings.h"
#include "src/module_name.h"

namespace platform::errors {
namespace {

namespace fsys = std::filesystem;
using run::Value;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Text after the last "\r\n" is dropped, so "a\r\nb" gives {"a"} and a closing "\r\n" adds no
// empty line.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

class HandlerTest : public ::testing::Test {
 protected:
  // The members are built in declaration order, so errors_ takes run_ and settings_ takes errors_;
  // fs_ wraps the real file system so that a test can make a call fail.
  explicit HandlerTest(std::vector<std::string> args = {})
      : run_(run::Switches(std::move(args))),
        errors_(run_),
        settings_(errors_),
        real_fs_(run::MakePosixFileSystem()),
        fs_(*real_fs_) {
    char tmpl[] = "/tmp/default_handler_test.XXXXXX";
    // mkdtemp fills in the X's, and the directory is made current so error.log and trace.log land
    // in it.
    dir_ = ::mkdtemp(tmpl);
    old_dir_ = fsys::current_path();
    fsys::current_path(dir_);
    auto env = std::make_unique<testing::FakeEnvironment>();
    env_ = env.get();
    // No console and no work areas, so NETERR is kept by the handler and the line form returns at
    // once.
    handler_ = std::make_unique<DefaultHandler>(run_, settings_, errors_, nullptr, nullptr, fs_,
                                                std::move(env));
    handler_->ErrorSys();
    run_.stack().Push(run::Frame{"MAIN", 33, check::kModuleName});
  }
  ~HandlerTest() override {
    // The handler goes first, so its empty reporter reaches errors_ while errors_ still exists;
    // the old directory is restored before this one is removed.
    handler_.reset();
    fsys::current_path(old_dir_);
    fsys::remove_all(dir_);
  }

  // The record of a missing table, raised inside DBUSEAREA.
  Action RaiseOpenError(int64_t oscode = 2, int flags = kCanRetry | kCanDefault) {
    run::FrameGuard op(run_.stack(), "DBUSEAREA");
    ErrorSpec details;
    details.subsystem = "DBFNTX";
    details.gencode = 21;
    details.subcode = 1001;
    details.filename = "m206.dbf";
    details.oscode = oscode;
    details.flags = flags;
    return errors_.Raise(details);
  }

  bool Exists(const std::string& name) { return fsys::exists(dir_ + "/" + name); }

  run::Run run_;
  ErrorSystem errors_;
  settings::Settings settings_;
  std::unique_ptr<run::FileSystem> real_fs_;
  run::FailingFileSystem fs_;
  testing::FakeEnvironment* env_ = nullptr;
  std::unique_ptr<DefaultHandler> handler_;
  std::string dir_;
  fsys::path old_dir_;
};

TEST_F(HandlerTest, SilentAnswers) {
  struct {
    const char* name;
    int64_t gencode, oscode;
    int flags;
    Action want;
    bool neterr;
  } cases[] = {
      {"lock failure is retried", 41, 0, kCanRetry | kCanDefault, Action::kRetry, false},
      {"open refused with code 32", 21, 32, kCanRetry | kCanDefault, Action::kDefault, true},
      {"append lock", 40, 0, kCanDefault, Action::kDefault, true},
  };
  // NETERR is set back to false before each case, so each check sees only this case's answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value off = Value::Logical(false);
    handler_->NetErr(&off);
    ErrorSpec details;
    details.subsystem = "DBFNTX";
    details.gencode = c.gencode;
    details.oscode = c.oscode;
    details.flags = c.flags;
    EXPECT_EQ(errors_.Raise(details), c.want);
    EXPECT_EQ(handler_->NetErr().logical(), c.neterr);
    EXPECT_FALSE(run_.stop_pending());
  }
  ErrorSpec zero;
  zero.subsystem = "BASE";
  zero.gencode = 5;
  zero.subcode = 1340;
  zero.operation = "/";
  // Code 5 is answered with the value 0, with no exit code and no report.
  std::optional<Value> substituted = errors_.RaiseSubstitute(zero);
  ASSERT_TRUE(substituted);
  EXPECT_EQ(substituted->AsInteger(), 0);
  EXPECT_EQ(run_.exit_code(), 0);
  EXPECT_FALSE(Exists("error.log"));
}

// Code 32 with only Retry allowed goes to the box path; without a console Alert returns at once,
// and the handler quits with a report.
TEST_F(HandlerTest, WithoutTheLiftedFlagsTheSilentCasesQuit) {
  // Code 32 without Default allowed is no silent case.
  EXPECT_EQ(RaiseOpenError(32, kCanRetry), Action::kBreak);
  EXPECT_EQ(run_.exit_code(), 1);
  EXPECT_TRUE(Exists("error.log"));
}

TEST_F(HandlerTest, QuitWritesTheReportAndStops) {
  EXPECT_EQ(RaiseOpenError(), Action::kBreak);
  EXPECT_EQ(run_.exit_code(), 1);
  EXPECT_EQ(run_.stop_request(), run::StopRequest::kQuit);
  EXPECT_EQ(errors_.depth(), 0);
  std::vector<std::string> lines = CrLfLines(Slurp(dir_ + "/error.log"));
  ASSERT_GT(lines.size(), 20u);
  // The current directory comes from the fake environment; the screen dump is missing because
  // there is no console.
  EXPECT_EQ(lines[9], "Current directory..: home/shop");
  EXPECT_EQ(lines.back(), " Video Screen Dump not available");
  // The trace counts from the report writer: the raising level, then MAIN.
  auto trace = std::find(lines.begin(), lines.end(), "----------------");
  ASSERT_NE(trace, lines.end());
  EXPECT_EQ(trace[1], "DBUSEAREA             :       0 in Module: ");
  EXPECT_EQ(trace[2], "MAIN                  :      33 in Module: check.cpp");
  EXPECT_EQ(trace[3], "");
  EXPECT_FALSE(Exists("trace.log"));
}

// Raised with no level of its own, MAIN is the raising level and the trace ends after it.
TEST_F(HandlerTest, ARecordOfMainItselfHasNoCallers) {
  ErrorSpec details;
  details.subsystem = "BASE";
  details.gencode = 14;
  details.subcode = 1003;
  details.operation = "DESCRICAO";
  details.flags = kCanRetry;
  EXPECT_EQ(errors_.Raise(details), Action::kBreak);
  std::vector<std::string> lines = CrLfLines(Slurp(dir_ + "/error.log"));
  auto trace = std::find(lines.begin(), lines.end(), "----------------");
  ASSERT_NE(trace, lines.end());
  EXPECT_EQ(trace[1], "MAIN                  :      33 in Module: check.cpp");
  EXPECT_EQ(trace[2], "");
}

TEST_F(HandlerTest, AReportThatCannotBeCreatedStillEndsTheRun) {
  // The first create fails with a sharing violation, so no error.log appears, but the run still
  // ends with code 1.
  fs_.Fail(run::FailingFileSystem::Call::kCreate, 1, run::kOsSharingViolation, -1);
  EXPECT_EQ(RaiseOpenError(), Action::kBreak);
  EXPECT_EQ(run_.exit_code(), 1);
  EXPECT_FALSE(Exists("error.log"));
}

// The free space cannot be read while the report is written: the handler is
// called again for its own failure, traces it, and ends the run; the report
// holds the lines before line 11.
TEST_F(HandlerTest, ReentryGuardThroughTheFreeSpaceQuery) {
  // Failing the free-space query makes LogError raise while the report is written, which re-enters
  // DefError.
  env_->free_space = FreeSpace{false, 0, run::kOsAccessDenied};
  EXPECT_EQ(RaiseOpenError(), Action::kBreak);
  EXPECT_EQ(run_.exit_code(), 1);
  EXPECT_TRUE(run_.stop_pending());
  EXPECT_EQ(errors_.depth(), 0);

  std::vector<std::string> report = CrLfLines(Slurp(dir_ + "/error.log"));
  // The failure cuts the report after ten lines, which include the current directory.
  ASSERT_EQ(report.size(), 10u);
  EXPECT_EQ(report[9], "Current directory..: home/shop");

  const std::string pad(30, ' ');
  EXPECT_EQ(Slurp(dir_ + "/trace.log"),
            "[->DEFERROR] (0) Called from: \r\n" + pad + "->(b)ERRORSYS(0)\r\n" + pad +
                "->DISKSPACE(0)\r\n" + pad + "->LOGERROR(0)\r\n" + pad + "->DEFERROR(0)\r\n" + pad +
                "->(b)ERRORSYS(0)\r\n" + pad + "->DBUSEAREA(0)\r\n" + pad +
                "check.cpp->MAIN(33)\r\n"
                "Type: C >>>Error system failure!<<<\r\n"
                "Type: C >>>DISKSPACE<<<\r\n"
                "Type: N >>>         0<<<\r\n"
                "Type: C >>><<<\r\n"
                "Type: C >>>Read error<<<\r\n"
                "\r\n");
}

TEST_F(HandlerTest, TraceLogFollowsItsSettings) {
  Value text = Value::String("x");
  settings_.Set(settings::kTraceStack, Value::Integer(1));
  handler_->TraceLog(std::span<const Value>(&text, 1));
  // TraceStack 1 writes only the caller, here MAIN at 33.
  EXPECT_EQ(Slurp(dir_ + "/trace.log"), "[check.cpp->MAIN] (33)\r\nType: C >>>x<<<\r\n\r\n");

  settings_.Set(settings::kTraceStack, Value::Integer(0));
  settings_.Set(settings::kTraceFile, Value::String("other.log"));
  Value nil;
  handler_->TraceLog(std::span<const Value>(&nil, 1));
  // TraceStack 0 writes no header; NIL is typed U and spelled out.
  EXPECT_EQ(Slurp(dir_ + "/other.log"), "Type: U >>>NIL<<<\r\n\r\n");

  settings_.Set(settings::kTrace, Value::String("OFF"));
  settings_.Set(settings::kTraceFile, Value::String("third.log"));
  handler_->TraceLog(std::span<const Value>(&text, 1));
  // With the Trace setting "OFF" nothing is written, even to a new trace file.
  EXPECT_FALSE(Exists("third.log"));
}

TEST_F(HandlerTest, ProcNameLineFileByLevel) {
  run::FrameGuard block(run_.stack(), "(b)MAIN", 34, check::kModuleName);
  run::FrameGuard op(run_.stack(), "ORDCREATE");
  // Level 0 is the innermost, here ORDCREATE, pushed without line or module.
  EXPECT_EQ(handler_->ProcName(0), "ORDCREATE");
  EXPECT_EQ(handler_->ProcLine(0), 0);
  EXPECT_EQ(handler_->ProcFile(0), "");
  EXPECT_EQ(handler_->ProcName(1), "(b)MAIN");
  EXPECT_EQ(handler_->ProcLine(1), 34);
  EXPECT_EQ(handler_->ProcFile(1), check::kModuleName);
  EXPECT_EQ(handler_->ProcName(2), "MAIN");
  EXPECT_EQ(handler_->ProcName(3), "");
  EXPECT_EQ(handler_->ProcLine(3), 0);
  // A negative level is out of range like one past the outermost.
  EXPECT_EQ(handler_->ProcName(-1), "");
}

TEST_F(HandlerTest, AlertWithoutAConsole) {
  // No arguments: NIL.
  EXPECT_TRUE(handler_->Alert({}).is_nil());
  // The line form with nothing to wait on chooses the first button.
  Value args[] = {Value::String("message"), Value::MakeArray({Value::String("Quit")})};
  // Without a console the line form returns 1 before writing anything.
  EXPECT_EQ(handler_->Alert(args).AsInteger(), 1);
}

TEST_F(HandlerTest, UnrecoverableErrors) {
  run::FrameGuard op(run_.stack(), "DBUSEAREA");
  EXPECT_THROW(errors_.Unrecoverable(9001), run::UnrecoverableExit);
  // With no text of its own, error 9001 gets its message from the ErrorSystem and adds nothing to
  // error.log.
  EXPECT_EQ(env_->standard_error,
            "\r\nUnrecoverable error 9001: Error recovery failure\r\n"
            "Called from DBUSEAREA(0)\r\nCalled from MAIN(33)\r\n");
  // Known by its number alone: nothing in error.log.
  EXPECT_FALSE(Exists("error.log"));

  env_->standard_error.clear();
  EXPECT_THROW(errors_.Unrecoverable(10001, "Can't allocate console"), run::UnrecoverableExit);
  EXPECT_THROW(errors_.Unrecoverable(10001, "Can't allocate console (input)"),
               run::UnrecoverableExit);
  // Each own text is added to error.log as it stands, with no separator or line break between
  // reports.
  EXPECT_EQ(Slurp(dir_ + "/error.log"), "Can't allocate consoleCan't allocate console (input)");
  EXPECT_TRUE(env_->standard_error.starts_with(
      "\r\nUnrecoverable error 10001: Can't allocate console\r\nCalled from DBUSEAREA(0)\r\n"))
      << env_->standard_error;
}

// The report of an unrecoverable error gathers its text without asking for
// memory, in pieces of a fixed size: texts and call levels that together run
// past one piece, or that fill one exactly, still arrive whole and in order.
TEST_F(HandlerTest, LongUnrecoverableReportsArriveWhole) {
  // A text whose every position differs from its neighbours', so that a
  // piece lost, doubled or out of place shows.
  auto text = [](size_t length) {
    std::string t;
    // Numbers taken modulo 10007 and ended by commas give a text whose pieces cannot be mistaken
    // for one another.
    for (size_t i = 0; t.size() < length; ++i) t += std::to_string(i % 10007) + ",";
    t.resize(length);
    return t;
  };
  // The head is 2 + 20 + 5 + 2 = 29 characters, so a text of 1024 - 29 = 995 fills the first piece
  // exactly.
  const std::string head = "\r\nUnrecoverable error 10001: ";
  struct {
    const char* name;
    size_t text_length;
    int levels;  // call levels above MAIN
  } kCases[] = {
      {"a text of three pieces", 3000, 0},
      {"a text that fills the first piece exactly", 1024 - head.size(), 0},
      {"call levels past the first piece", 40, 60},
      {"a long text and many call levels", 2100, 120},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    env_->standard_error.clear();
    fsys::remove(dir_ + "/error.log");
    // Names made at run time: pushed as copies, popped when the case ends.
    struct Levels {
      run::CallStack& stack;
      int count = 0;
      ~Levels() {
        while (count-- > 0) stack.Pop();
      }
    } levels{run_.stack()};
    std::string called;
    for (int n = 0; n < c.levels; ++n, ++levels.count)
      run_.stack().Push("LEVEL_" + std::to_string(n) + "_OF_A_DEEP_CALL_CHAIN", 0, "");
    // Expected innermost first, the reverse of the push order, then MAIN.
    for (int n = c.levels - 1; n >= 0; --n)
      called += "Called from LEVEL_" + std::to_string(n) + "_OF_A_DEEP_CALL_CHAIN(0)\r\n";
    called += "Called from MAIN(33)\r\n";
    const std::string own = text(c.text_length);
    EXPECT_THROW(errors_.Unrecoverable(10001, own), run::UnrecoverableExit);
    EXPECT_EQ(env_->standard_error, head + own + "\r\n" + called);
    EXPECT_EQ(Slurp(dir_ + "/error.log"), own);
  }
}

class NoAlertTest : public HandlerTest {
 protected:
  // The NOALERT switch as run::Switches reads it.
  NoAlertTest() : HandlerTest({"//NOALERT"}) {}
};

TEST_F(NoAlertTest, NoBoxAndStraightToQuit) {
  Value args[] = {Value::String("message"), Value::MakeArray({Value::String("Quit")})};
  // Under NOALERT Alert gives NIL, so DefError's loop ends at once and the error goes straight to
  // the quit path.
  EXPECT_TRUE(handler_->Alert(args).is_nil());
  EXPECT_EQ(RaiseOpenError(), Action::kBreak);
  EXPECT_EQ(run_.exit_code(), 1);
  EXPECT_TRUE(Exists("error.log"));
}

}  // namespace
}  // namespace platform::errors
