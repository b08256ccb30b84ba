// The error box and the quit path on the real console over a fake terminal:
// what the box shows, how keys and clicks answer it, what it leaves on the
// screen, the console lines and the report's screen dump, the cancel key, and
// the unrecoverable error's box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "platform/console/console.h"
#include "platform/console/testing/fake_terminal.h"
#include "platform/errors/errors.h"
#include "platform/errors/testing/fake_environment.h"
#include "platform/settings/settings.h"
#include "platform/tables/tables.h"
#include "platform/tables/testing/table_writer.h"
#include "src/module_name.h"

namespace platform::errors {
namespace {

namespace fsys = std::filesystem;
using console::testing::FakeTerminal;
using run::Value;

// Keeps what the terminal shows at the first read of the box's key wait.
class SnapshotTerminal : public FakeTerminal {
 public:
  explicit SnapshotTerminal(console::Size size) : FakeTerminal(size), size_(size) {}
  console::ReadStatus Read(std::vector<console::TimedBytes>& input, int timeout_ms) override {
    if (rows_.empty()) {
      for (int r = 0; r < size_.rows; ++r) rows_.push_back(shown().Row(r));
      for (int r = 0; r < size_.rows; ++r)
        for (int c = 0; c < size_.cols; ++c) colours_.push_back(shown().ColourAt(r, c));
      cursor_visible_ = shown().cursor_visible();
    }
    return FakeTerminal::Read(input, timeout_ms);
  }
  // From here on a write fails as the painting of the screen fails when its
  // memory is refused.
  void RefuseMemory() { refuse_memory_ = true; }
  bool Write(std::string_view bytes) override {
    if (refuse_memory_) throw std::bad_alloc();
    return FakeTerminal::Write(bytes);
  }
  const std::vector<std::string>& rows() const { return rows_; }
  uint8_t colour(int r, int c) const { return colours_[static_cast<size_t>(r * size_.cols + c)]; }
  bool cursor_was_visible() const { return cursor_visible_; }

 private:
  std::vector<std::string> rows_;
  std::vector<uint8_t> colours_;
  bool cursor_visible_ = true;
  bool refuse_memory_ = false;
  console::Size size_;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string Pad(std::string s, size_t width = 80) {
  // Counted in glyphs: the frame glyphs are three bytes each in UTF-8.
  size_t glyphs = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++glyphs;
  if (glyphs < width) s.append(width - glyphs, ' ');
  return s;
}

class ErrorBoxTest : public ::testing::Test {
 protected:
  explicit ErrorBoxTest(std::vector<std::string> args = {}, console::Size size = {25, 80})
      : run_(run::Switches(std::move(args))),
        errors_(run_),
        settings_(errors_),
        fs_(run::MakePosixFileSystem()) {
    char tmpl[] = "/tmp/error_box_test.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    old_dir_ = fsys::current_path();
    fsys::current_path(dir_);
    areas_ = std::make_unique<tables::WorkAreas>(run_, settings_, errors_, *fs_);
    auto terminal = std::make_unique<SnapshotTerminal>(size);
    terminal_ = terminal.get();
    console::ConsoleDevices devices;
    devices.terminal = std::move(terminal);
    devices.error_output = std::make_unique<console::testing::FakeErrorOutput>(&error_output_);
    console_ = std::make_unique<console::Console>(run_, settings_, errors_, std::move(devices));
    auto env = std::make_unique<testing::FakeEnvironment>();
    env_ = env.get();
    handler_ = std::make_unique<DefaultHandler>(run_, settings_, errors_, console_.get(),
                                                areas_.get(), *fs_, std::move(env));
    handler_->ErrorSys();
    run_.stack().Push(run::Frame{"MAIN", 33, check::kModuleName});
    Value text[] = {Value::String("Espere, Indexando m206..."), Value(), Value::Integer(10),
                    Value::Integer(10)};
    console_->DevOut(text);
  }
  ~ErrorBoxTest() override {
    handler_.reset();
    areas_->CloseAll();
    console_.reset();
    fsys::current_path(old_dir_);
    fsys::remove_all(dir_);
  }

  // The missing item master, raised inside DBUSEAREA.
  Action RaiseOpenError(int flags = kCanRetry | kCanDefault) {
    run::FrameGuard op(run_.stack(), "DBUSEAREA");
    ErrorSpec details;
    details.subsystem = "DBFNTX";
    details.gencode = 21;
    details.subcode = 1001;
    details.filename = "m206.dbf";
    details.oscode = 2;
    details.flags = flags;
    return errors_.Raise(details);
  }

  // Keys arrive one after the other, far enough apart that a lone Esc is Esc.
  // Then the terminal closes, unless `close` is false.
  void Keys(std::vector<std::string> keys, bool close = true) {
    int64_t at = terminal_->now() + 100;
    for (const std::string& k : keys) {
      terminal_->Type(k, at);
      at += 200;
    }
    if (close) terminal_->CloseInput();
  }

  std::string Shown(int row) { return terminal_->shown().Row(row); }

  run::Run run_;
  ErrorSystem errors_;
  settings::Settings settings_;
  std::unique_ptr<run::FileSystem> fs_;
  std::unique_ptr<tables::WorkAreas> areas_;
  SnapshotTerminal* terminal_ = nullptr;
  std::string error_output_;
  std::unique_ptr<console::Console> console_;
  testing::FakeEnvironment* env_ = nullptr;
  std::unique_ptr<DefaultHandler> handler_;
  std::string dir_;
  fsys::path old_dir_;
};

TEST_F(ErrorBoxTest, TheBoxOfAMissingItemMaster) {
  Keys({"\r"});
  RaiseOpenError();
  const auto& rows = terminal_->rows();
  ASSERT_EQ(rows.size(), 25u);
  const std::string side = "\u2502";
  EXPECT_EQ(rows[9], Pad(std::string(11, ' ') + "\u250c" + Repeat("\u2500", 55) + "\u2510"));
  EXPECT_EQ(rows[10], Pad("          E" + side + " " +
                          "Error DBFNTX/1001  Open error: m206.dbf Arguments: ()" + " " + side));
  EXPECT_EQ(rows[11], Pad(std::string(11, ' ') + side + std::string(21, ' ') + "(DOS Error 2)" +
                          std::string(21, ' ') + side));
  EXPECT_EQ(rows[12], Pad(std::string(11, ' ') + side + std::string(55, ' ') + side));
  EXPECT_EQ(rows[13], Pad(std::string(11, ' ') + side + std::string(14, ' ') +
                          " Quit    Retry    Default " + std::string(15, ' ') + side));
  EXPECT_EQ(rows[14], Pad(std::string(11, ' ') + "\u2514" + Repeat("\u2500", 55) + "\u2518"));
  EXPECT_EQ(terminal_->colour(9, 11), 0x4F);
  EXPECT_EQ(terminal_->colour(10, 13), 0x4F);
  EXPECT_EQ(terminal_->colour(12, 40), 0x4F);
  for (int c = 26; c <= 31; ++c) EXPECT_EQ(terminal_->colour(13, c), 0x1F) << c;
  EXPECT_EQ(terminal_->colour(13, 32), 0x4F);
  EXPECT_EQ(terminal_->colour(13, 34), 0x4F);
  EXPECT_EQ(terminal_->colour(8, 11), 0x07);
  EXPECT_FALSE(terminal_->cursor_was_visible());
}

TEST_F(ErrorBoxTest, KeysAndClicksAnswer) {
  struct {
    const char* name;
    std::vector<std::string> keys;
    Action want;
  } cases[] = {
      {"r chooses Retry", {"r"}, Action::kRetry},
      {"D chooses Default", {"D"}, Action::kDefault},
      {"Tab then Space", {"\t", " "}, Action::kRetry},
      {"Left wraps to Default", {"\x1b[D", "\r"}, Action::kDefault},
      {"a click on the label of Retry", {"\x1b[<0;36;14M", "\x1b[<0;36;14m"}, Action::kRetry},
      {"a click on its blank does nothing",
       {"\x1b[<0;35;14M", "\x1b[<0;35;14m", "d"},
       Action::kDefault},
      // Quitting ends the run: the last case.
      {"Esc shows the box again with Quit selected", {"\t", "\x1b", "\r"}, Action::kBreak},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Keys(c.keys, false);
    EXPECT_EQ(RaiseOpenError(), c.want);
    EXPECT_EQ(run_.stop_pending(), c.want == Action::kBreak);
    EXPECT_EQ(run_.exit_code(), c.want == Action::kBreak ? 1 : 0);
  }
}

TEST_F(ErrorBoxTest, RetryAndDefaultLeaveTheScreenAsItWas) {
  console_->DispBegin();
  console_->DispBegin();
  Keys({"r"});
  const std::string before = console_->SaveScreen();
  EXPECT_EQ(RaiseOpenError(), Action::kRetry);
  EXPECT_EQ(console_->SaveScreen(), before);
  EXPECT_EQ(console_->DispCount(), 0);  // the handler showed what was written
  EXPECT_EQ(Shown(10), Pad("          Espere, Indexando m206..."));
  EXPECT_EQ(Shown(13), Pad(""));
  EXPECT_EQ(console_->cursor_style(), 1);
  EXPECT_EQ(console_->cursor(), (std::pair<int, int>{10, 35}));
  EXPECT_FALSE(fsys::exists(dir_ + "/error.log"));
}

TEST_F(ErrorBoxTest, QuitWritesTheConsoleLinesAndDumpsThem) {
  Keys({"q"});
  EXPECT_EQ(RaiseOpenError(), Action::kBreak);
  EXPECT_EQ(Shown(10), Pad("          Espere, Indexando m206..."));
  EXPECT_EQ(Shown(11), Pad("Error DBFNTX/1001  Open error: m206.dbf Arguments: () (DOS Error 2)"));
  EXPECT_EQ(Shown(12), Pad(""));
  EXPECT_EQ(Shown(13), Pad("Error at ...: DBUSEAREA(0) in Module: "));
  EXPECT_EQ(Shown(14), Pad("Called from : MAIN(33) in Module: check.cpp"));
  EXPECT_EQ(console_->cursor(), (std::pair<int, int>{15, 0}));  // the last CR LF

  const std::string log = Slurp(dir_ + "/error.log");
  // The dump shows the screen as the handler left it before the last CR LF.
  for (int row : {10, 11, 13, 14})
    EXPECT_NE(log.find("|" + Shown(row) + "|\r\n"), std::string::npos) << row;
  EXPECT_NE(log.find("\r\n" + std::string(27, '-') + "Detailed Work Area Items" +
                     std::string(28, '-') + "\r\n\r\n\r\n"),
            std::string::npos);
}

TEST_F(ErrorBoxTest, OnlyQuitWhenTheRecordAllowsNothingElse) {
  Keys({"r", "d", "\x1b", "\r"});
  EXPECT_EQ(RaiseOpenError(0), Action::kBreak);
  EXPECT_EQ(terminal_->rows()[13].find("Retry"), std::string::npos);
  EXPECT_EQ(run_.exit_code(), 1);
}

TEST_F(ErrorBoxTest, TheCancelKeyInTheBoxEndsTheRunWithoutAReport) {
  Keys(
      {"\x1b"
       "c"});  // Alt+C
  EXPECT_EQ(RaiseOpenError(), Action::kBreak);
  EXPECT_EQ(run_.exit_code(), 0);
  EXPECT_TRUE(run_.stop_pending());
  EXPECT_NE(error_output_.find("Cancelled at: INKEY (0)"), std::string::npos) << error_output_;
  EXPECT_NE(error_output_.find("MAIN (33)"), std::string::npos);
  EXPECT_EQ(Shown(11), Pad(""));  // no console lines; the box is gone
  EXPECT_EQ(Shown(13), Pad(""));
  EXPECT_FALSE(fsys::exists(dir_ + "/error.log"));
}

TEST_F(ErrorBoxTest, ClosingTheTerminalInTheBoxIsACancel) {
  Keys({});
  EXPECT_EQ(RaiseOpenError(), Action::kBreak);
  EXPECT_EQ(run_.exit_code(), 0);
  EXPECT_FALSE(fsys::exists(dir_ + "/error.log"));
}

TEST_F(ErrorBoxTest, TheReportListsTheOpenWorkAreas) {
  tables::testing::MakeTable(dir_, "m206", {{"C030", 'C', 40}}, {{{"ABC"}}});
  Value use[] = {Value::Logical(false), Value(),
                 Value::String("m206"), Value::String("it"),
                 Value::Logical(false), Value::Logical(false)};
  ASSERT_TRUE(areas_->UseArea(use).logical());
  Keys({"\r"});
  RaiseOpenError();
  const std::string log = Slurp(dir_ + "/error.log");
  EXPECT_NE(log.find("Current Area ......:1\r\n"), std::string::npos);
  EXPECT_NE(log.find("Work Area No ......: 1\r\nAlias .............: IT\r\n"
                     "Current Recno .....: 1\r\nCurrent Filter ....: \r\n"
                     "Relation Exp. .....: \r\nIndex Order .......: 0\r\n"
                     "Active Key ........: \r\n\r\n\r\n"),
            std::string::npos)
      << log;
}

TEST_F(ErrorBoxTest, TheUnrecoverableErrorsBox) {
  Keys({"x"});
  EXPECT_THROW(errors_.Unrecoverable(9001), run::UnrecoverableExit);
  EXPECT_EQ(error_output_,
            "\r\nUnrecoverable error 9001: Error recovery failure\r\n"
            "Called from MAIN(33)\r\n");
  const auto& rows = terminal_->rows();
  ASSERT_EQ(rows.size(), 25u);
  // Two lines and one button: W = 24, the title's length, on a box of 28.
  EXPECT_EQ(rows[10].find("Unrecoverable error 9001"), 30u);
  EXPECT_NE(rows[11].find("Error recovery failure"), std::string::npos);
  EXPECT_NE(rows[13].find(" OK "), std::string::npos);
  EXPECT_EQ(Shown(10), Pad("          Espere, Indexando m206..."));  // restored
}

// Memory refused once more while the box of memory refused is drawn: the box
// is passed over, and the run ends with the error's exit all the same, its
// text on the error output.
TEST_F(ErrorBoxTest, AnUnrecoverableErrorsBoxWithoutMemoryIsPassedOver) {
  terminal_->RefuseMemory();
  EXPECT_THROW(errors_.Unrecoverable(9006), run::UnrecoverableExit);
  EXPECT_EQ(error_output_,
            "\r\nUnrecoverable error 9006: Not enough memory\r\n"
            "Called from MAIN(33)\r\n");
}

class NoAlertBoxTest : public ErrorBoxTest {
 protected:
  NoAlertBoxTest() : ErrorBoxTest({"//NOALERT"}) {}
};

TEST_F(NoAlertBoxTest, NoBoxNoWaitButTheConsoleLines) {
  Keys({});
  EXPECT_EQ(RaiseOpenError(), Action::kBreak);
  EXPECT_TRUE(terminal_->rows().empty());  // nothing waited for a key
  EXPECT_EQ(run_.exit_code(), 1);
  EXPECT_EQ(Shown(13), Pad("Error at ...: DBUSEAREA(0) in Module: "));
  EXPECT_THROW(errors_.Unrecoverable(9003), run::UnrecoverableExit);
  EXPECT_TRUE(terminal_->rows().empty());
}

// Fewer than 5 columns: the line form, answered by first letters.
class NarrowTest : public ErrorBoxTest {
 protected:
  NarrowTest() : ErrorBoxTest({}, {25, 4}) {}
};

TEST_F(NarrowTest, TheLineForm) {
  Value args[] = {Value::String("a;b"),
                  Value::MakeArray({Value::String("Quit"), Value::String("Retry")})};
  Keys({"x", "\r", "R"}, false);
  EXPECT_EQ(handler_->Alert(args).AsInteger(), 2);
  Keys({"\x1b"}, false);
  EXPECT_EQ(handler_->Alert(args).AsInteger(), 0);
  Keys({});  // the terminal closes: the wait ends without a key
  EXPECT_EQ(handler_->Alert(args).AsInteger(), 1);
}

// A screen whose last column is 0: one "Ok" box with the call position, then
// the quit path; the report has no screen to show.
class OneColumnTest : public ErrorBoxTest {
 protected:
  OneColumnTest() : ErrorBoxTest({}, {25, 1}) {}
};

TEST_F(OneColumnTest, OkThenQuit) {
  Keys({"o"});
  EXPECT_EQ(RaiseOpenError(), Action::kBreak);
  EXPECT_EQ(run_.exit_code(), 1);
  const std::string log = Slurp(dir_ + "/error.log");
  EXPECT_NE(log.find("\r\nDetailed Work Area Items \r\n\r\n\r\n"
                     " Internal Error Handling Information  \r\n"),
            std::string::npos);
  EXPECT_TRUE(log.ends_with("\r\n\r\n\r\n Video Screen Dump not available\r\n"));
}

}  // namespace
}  // namespace platform::errors
