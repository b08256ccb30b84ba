/*
 * Tests the console against a fake terminal, a recording speaker and a fake error output, using
 * only the console's public operations. Each test calls the fixture's Start to build a fresh run,
 * error system, settings and console. It then types keys or moves the fake terminal's clock, and
 * compares the result with what the fake terminal shows, with the model's cells read back through
 * SaveRect, with the recorded tones and with the error text. The fixture's members are declared so
 * that the console is destroyed before the tone list and error text its devices write into.
 */
#include "platform/console/console.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/console/terminal.h"
#include "platform/console/testing/fake_terminal.h"
#include "src/module_name.h"

namespace platform::console {
namespace {

using testing::FakeErrorOutput;
using testing::FakeTerminal;
using testing::RecordingSpeaker;
using testing::ToneRecord;

// A whole number becomes an integer value and anything else a real, so N(3) is an integer and
// N(2.9) a real.
Value N(double n) {
  return n == static_cast<int64_t>(n) ? Value::Integer(static_cast<int64_t>(n))
                                      : Value::Real(n, 10, 3);
}
Value S(std::string s) { return Value::String(std::move(s)); }

// An empty row of the default 25 x 80 terminal, as both Shown and ModelRow return it.
const std::string kBlankRow80(80, ' ');

class ConsoleTest : public ::testing::Test {
 protected:
  // The defaults give a 25 x 80 fake terminal whose error output lands on its screen.
  struct Options {
    Size size{25, 80};
    bool error_on_terminal = true;
    bool null_console = false;
    std::string start_failure;  // with null_console: no terminal could be had
    std::vector<std::string> switches;
    std::string shown_before;  // what the terminal showed when the run started
  };

  // Options with the changes `f` makes.
  static Options With(const std::function<void(Options&)>& f) {
    Options o;
    f(o);
    return o;
  }

  // The old console is dropped first so that its destructor takes back the key-poll hook and the
  // settings link before the run and settings it points at are replaced. The run, errors and
  // settings are then rebuilt in that order, because each one takes the one before it.
  void Start(const Options& o) {
    console_.reset();
    error_text_.clear();
    tones_.clear();
    // With null_console this stays null, so Shown must not be called in that case.
    term_ = nullptr;
    run_ = std::make_unique<run::Run>(run::Switches(o.switches));
    errors_ = std::make_unique<errors::ErrorSystem>(*run_);
    settings_ = std::make_unique<settings::Settings>(*errors_);
    ConsoleDevices d;
    if (!o.null_console) {
      auto term = std::make_unique<FakeTerminal>(o.size);
      term_ = term.get();
      // Feed writes to the terminal's shown screen before any console exists, which is how a test
      // sets what the run starts with.
      term_->shown().Feed(o.shown_before);
      d.terminal = std::move(term);
      d.speaker = std::make_unique<RecordingSpeaker>(&tones_);
    }
    // The fake error output echoes onto the fake terminal only when error_on_terminal is set, so
    // the flag passed to the console matches what really reaches the screen.
    d.error_output =
        std::make_unique<FakeErrorOutput>(&error_text_, o.error_on_terminal ? term_ : nullptr);
    d.error_output_on_terminal = o.error_on_terminal;
    d.start_failure = o.start_failure;
    console_ = std::make_unique<Console>(*run_, *settings_, *errors_, std::move(d));
  }
  void Start() { Start(Options{}); }

  // DEVOUT with the value alone: colour, row and column are missing, so the text goes at the
  // cursor in the current colour.
  void DevOut(const std::string& text) {
    Value v = S(text);
    console_->DevOut(std::span<const Value>(&v, 1));
  }
  void Show(int row, int col, const std::string& text) {
    console_->DevPos(N(row), N(col));
    DevOut(text);
  }
  int64_t Inkey(std::vector<Value> args) { return console_->Inkey(args); }
  void Set(int id, Value v) { settings_->Set(id, v); }

  // The model's row in the terminal's characters.
  std::string ModelRow(int row) {
    // SaveRect gives two bytes per cell, so the even indices are the characters. They are turned
    // into UTF-8 so the row compares directly with Shown.
    const std::string cells = console_->SaveRect(row, 0, row, console_->cols() - 1);
    std::string out;
    for (size_t i = 0; i < cells.size(); i += 2)
      AppendUtf8(CodePageToUnicode(static_cast<uint8_t>(cells[i])), out);
    return out;
  }
  std::string Shown(int row) { return term_->shown().Row(row); }

  std::unique_ptr<run::Run> run_;
  std::unique_ptr<errors::ErrorSystem> errors_;
  std::unique_ptr<settings::Settings> settings_;
  std::vector<ToneRecord> tones_;
  std::string error_text_;
  FakeTerminal* term_ = nullptr;
  std::unique_ptr<Console> console_;
};

// The escapes put "old text" on row 3 and leave the cursor at (1, 2) counted from 0. Start draws
// nothing, and only the Scroll with no arguments clears all 25 rows to colour 7.
TEST_F(ConsoleTest, StartLeavesTheTerminalAsItWasUntilScroll) {
  Start(With([](Options& o) { o.shown_before = "\x1b[4;1Hold text\x1b[2;3H"; }));
  EXPECT_EQ(Shown(3).substr(0, 8), "old text");
  EXPECT_EQ(term_->shown().cursor_row(), 1);  // not even the cursor moved
  EXPECT_EQ(term_->shown().cursor_col(), 2);
  EXPECT_TRUE(term_->shown().mouse_reporting());

  console_->Scroll({});
  for (int r = 0; r < 25; ++r) {
    EXPECT_EQ(Shown(r), kBlankRow80) << r;
    for (int c = 0; c < 80; ++c) ASSERT_EQ(term_->shown().ColourAt(r, c), 7) << r << "," << c;
  }
  EXPECT_TRUE(term_->shown().unknown().empty());
}

// Each Show is a DevPos and then a DevOut. A 52-byte line at column 10 leaves the cursor at 10 +
// 52 = 62.
TEST_F(ConsoleTest, TheCheckScreen) {
  Start();
  console_->Scroll({});
  console_->SetPos(N(0), N(0));
  Show(10, 10, "Espere, Indexando m206...");
  std::string miss = "nao achou \"ABC\"";
  miss.resize(52, ' ');
  Show(12, 10, miss);
  EXPECT_EQ(term_->shown().cursor_row(), 12);
  EXPECT_EQ(term_->shown().cursor_col(), 62);
  EXPECT_TRUE(term_->shown().cursor_visible());
  // Over the previous one, cell by cell; the check writes it in its parts.
  console_->DevPos(N(12), N(10));
  const std::string_view parts[] = {"nao achou \"", "XY", "\""};
  // The parts are 11 + 2 + 1 = 14 bytes, so the cursor ends at column 24. The old line's byte 14,
  // a quote, and its padding stay behind the new bytes.
  console_->DevOutJoined(parts);
  EXPECT_EQ(console_->cursor(), std::make_pair(12, 24));
  EXPECT_EQ(Shown(12).substr(10, 18), "nao achou \"XY\"\"   ");
  const size_t writes = term_->write_count();
  // Show makes two calls, so at most two terminal writes are expected.
  Show(18, 10, "Final ...   Achou.:      3  Nao Achou.:      1");
  EXPECT_LE(term_->write_count() - writes, 2u);  // one write per screen update

  // 10 blanks, the 25-byte text and 45 blanks make the full 80 columns.
  EXPECT_EQ(Shown(10), std::string(10, ' ') + "Espere, Indexando m206..." + std::string(45, ' '));
  EXPECT_EQ(Shown(18).substr(10, 46), "Final ...   Achou.:      3  Nao Achou.:      1");
  EXPECT_EQ(term_->shown().ColourAt(18, 20), 7);
  EXPECT_EQ(console_->cursor(), std::make_pair(18, 56));
  EXPECT_EQ(term_->shown().cursor_row(), 18);
  EXPECT_EQ(term_->shown().cursor_col(), 56);
  // After a normal update the model and the terminal agree row by row.
  for (int r = 0; r < 25; ++r) EXPECT_EQ(ModelRow(r), Shown(r)) << r;
}

// On a 60-column terminal the 52 bytes from column 10 keep only 60 - 10 = 50. The model's cursor
// still advances to 62, past the edge, and the terminal hides its cursor there.
TEST_F(ConsoleTest, NarrowTerminalCutsTheLinesAndHidesTheCursor) {
  Start(With([](Options& o) { o.size = {15, 60}; }));
  console_->Scroll({});
  std::string miss = "nao achou \"" + std::string(40, 'D') + "\"";
  Show(12, 10, miss);
  EXPECT_EQ(Shown(12), std::string(10, ' ') + miss.substr(0, 50));
  EXPECT_EQ(console_->cursor(), std::make_pair(12, 62));
  EXPECT_FALSE(term_->shown().cursor_visible());
  Show(18, 10, "Final ...");  // below the last row: nothing, and no harm
  EXPECT_EQ(console_->MaxRow(), 14);
  EXPECT_EQ(console_->MaxCol(true), 59);
}

// Each of the five control bytes is shown as one code page glyph rather than acted on. The five
// glyphs take 14 bytes of UTF-8, no bell sounds, and the cursor moves 5 columns.
TEST_F(ConsoleTest, DevOutShowsControlBytesAndTakesAColourForOneWrite) {
  Start();
  console_->Scroll({});
  Show(3, 0, std::string("\r\n\a\b\x80", 5));
  EXPECT_EQ(Shown(3).substr(0, 14), "\xe2\x99\xaa\xe2\x97\x99\xe2\x80\xa2\xe2\x97\x98\xc3\x87");
  EXPECT_TRUE(tones_.empty());
  EXPECT_EQ(console_->cursor(), std::make_pair(3, 5));

  // Row 5, column 1 and colour "W+/R" give 79 for this write only, and the COLOR setting keeps its
  // value.
  Value args[] = {S("red"), S("W+/R"), N(5), N(1)};
  console_->DevOut(args);
  EXPECT_EQ(Shown(5).substr(0, 4), " red");
  EXPECT_EQ(term_->shown().ColourAt(5, 1), 79);
  EXPECT_EQ(settings_->Text(settings::kColor), "W/N,N/W,N/N,N/N,N/W");
  Value logical[] = {Value::Logical(true)};
  // The logical true is written as "T" at the cursor, column 4, in colour 7 again.
  console_->DevOut(logical);
  EXPECT_EQ(Shown(5).substr(0, 5), " redT");
  EXPECT_EQ(term_->shown().ColourAt(5, 4), 7);  // the colour was for one write
}

// Every case runs on a 4 x 5 screen filled with "abcde". A clear has no row count, and any range
// that ends up empty changes nothing.
TEST_F(ConsoleTest, ScrollArguments) {
  struct {
    const char* name;
    std::vector<Value> args;
    std::vector<std::string> want;  // rows 0 to 3, columns 0 to 4
  } cases[] = {
      {"a region", {N(1), N(1), N(2), N(3)}, {"abcde", "a   e", "a   e", "abcde"}},
      {"bottom above top", {N(2), N(0), N(1)}, {"abcde", "abcde", "abcde", "abcde"}},
      {"right left of left", {N(0), N(3), N(3), N(2)}, {"abcde", "abcde", "abcde", "abcde"}},
      {"negative top and left", {N(-5), N(-5), N(0), N(1)}, {"  cde", "abcde", "abcde", "abcde"}},
      {"one row up below row 2", {N(2), N(0), N(100), N(100), N(1)}, {"abcde", "abcde", "abcde", "     "}},
      {"text arguments pass as missing", {S("x"), N(3)}, {"abc  ", "abc  ", "abc  ", "abc  "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(With([](Options& o) { o.size = {4, 5}; }));
    for (int r = 0; r < 4; ++r) console_->PutText(r, 0, 7, "abcde");
    console_->Scroll(c.args);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(ModelRow(r), c.want[static_cast<size_t>(r)]) << r;
  }
}

// 65536 + 3 wraps to 3 as a signed 16-bit number, and -2 is kept as it is.
TEST_F(ConsoleTest, SetPosTakesSigned16BitNumbers) {
  Start();
  console_->SetPos(N(65536 + 3), N(-2));
  EXPECT_EQ(console_->cursor(), std::make_pair(3, -2));
  // A text row or a missing column leaves the cursor where it was, and reals are cut toward zero:
  // 2.9 becomes 2 and 4.2 becomes 4.
  console_->SetPos(S("1"), N(1));
  console_->DevPos(N(1), Value());
  EXPECT_EQ(console_->cursor(), std::make_pair(3, -2));
  console_->SetPos(N(2.9), N(4.2));
  EXPECT_EQ(console_->cursor(), std::make_pair(2, 4));
}

// Durations are in ticks of 18.2 per second. A sounded tone is kept in whole milliseconds: 10
// ticks is 0.549 s and anything under one tick is 0.054 s. A silent wait keeps the exact 10 /
// 18.2, and the 1e-9 tolerance tells the two apart.
TEST_F(ConsoleTest, Tones) {
  struct {
    const char* name;
    Value frequency, duration;
    std::vector<ToneRecord> want;
  } cases[] = {
      {"the miss tone", N(900), N(10), {{false, 900, 0.549}}},
      {"below 37 Hz a silent wait", N(30), N(10), {{true, 0, 10 / 18.2}}},
      {"a duration below one tick", N(900), N(0), {{false, 900, 0.054}}},
      {"a duration that is no number", N(900), S("x"), {{false, 900, 0.054}}},
      {"a frequency past the limit", N(99999), N(1), {{false, 32767, 0.054}}},
      {"a duration past the limit", N(900), N(1e12), {{false, 900, 2147483.647}}},
      {"a negative frequency", N(-5), N(1), {{true, 0, 1 / 18.2}}},
      {"a frequency that is no number", S("900"), N(10), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    tones_.clear();
    console_->Tone(c.frequency, c.duration);
    ASSERT_EQ(tones_.size(), c.want.size());
    for (size_t i = 0; i < tones_.size(); ++i) {
      EXPECT_EQ(tones_[i].silent, c.want[i].silent);
      EXPECT_EQ(tones_[i].hz, c.want[i].hz);
      EXPECT_NEAR(tones_[i].seconds, c.want[i].seconds, 1e-9);
    }
  }
}

// CR LF on the last row scrolls the screen up, so "ab" lands on row 24. The bell sounds as a 700
// Hz tone of 0.164 s and does not move the cursor.
TEST_F(ConsoleTest, ConsoleWriteRingsTheBell) {
  Start();
  console_->Scroll({});
  console_->SetPos(N(24), N(0));
  console_->ConsoleWrite("\r\nab\a");
  EXPECT_EQ(tones_, (std::vector<ToneRecord>{{false, 700, 0.164}}));
  EXPECT_EQ(Shown(24).substr(0, 3), "ab ");
  EXPECT_EQ(term_->shown().cursor_row(), 24);
  EXPECT_EQ(term_->shown().cursor_col(), 2);
}

// Alt+C comes as Esc and then 'c', 300 ms into an INKEY (0) wait, which returns 0. The cancel text
// lists the INKEY call level and then MAIN (60).
TEST_F(ConsoleTest, CancelAtTheWaitWritesItsTextBelowTheMissLine) {
  Start();
  console_->Scroll({});
  std::string miss = "nao achou \"ABC\"";
  miss.resize(52, ' ');
  Show(12, 10, miss);
  run::FrameGuard main_frame(run_->stack(), "MAIN", 60, check::kModuleName);
  term_->Type("\x1b" "c", term_->now() + 300);
  EXPECT_EQ(Inkey({N(0)}), 0);
  EXPECT_EQ(error_text_, "\r\nCancelled at: INKEY (0)\r\nMAIN (60)\r\n");
  EXPECT_TRUE(run_->stop_pending());
  EXPECT_EQ(run_->exit_code(), 0);
  // The error output is on the terminal, so the screen takes in its text. The first CR LF moves
  // from row 12 to row 13, the next to row 14, and the last leaves the cursor at (15, 0).
  EXPECT_EQ(Shown(13).substr(0, 24), "Cancelled at: INKEY (0) ");
  EXPECT_EQ(Shown(14).substr(0, 10), "MAIN (60) ");
  for (int r = 0; r < 25; ++r) EXPECT_EQ(ModelRow(r), Shown(r)) << r;
  EXPECT_EQ(console_->cursor(), std::make_pair(15, 0));
  EXPECT_TRUE(term_->shown().unknown().empty());
}

// When the error output goes elsewhere, its bytes reach only the fake output. The terminal gets no
// write, and the model and cursor, at 10 + 4 = 14, stay as they were.
TEST_F(ConsoleTest, RedirectedErrorOutputLeavesTheScreenAlone) {
  Start(With([](Options& o) { o.error_on_terminal = false; }));
  console_->Scroll({});
  Show(12, 10, "miss");
  const std::string written = term_->written();
  console_->WriteErrorOutput("\r\nCancelled at: MAIN (7)\r\n");
  EXPECT_EQ(term_->written(), written);
  EXPECT_EQ(error_text_, "\r\nCancelled at: MAIN (7)\r\n");
  EXPECT_EQ(ModelRow(13), kBlankRow80);
  EXPECT_EQ(console_->cursor(), std::make_pair(12, 14));
}

// The terminal size is read again around a write to the error output, and the console takes the
// new 30 x 100.
TEST_F(ConsoleTest, ErrorOutputTakesANewTerminalSize) {
  Start();
  term_->set_size({30, 100});
  console_->WriteErrorOutput("x");
  EXPECT_EQ(console_->rows(), 30);
  EXPECT_EQ(console_->cols(), 100);
}

// The key buffer holds one key fewer than TYPEAHEAD: with the default it keeps 49 of 50 keys.
// INKEY with no arguments takes one key without waiting.
TEST_F(ConsoleTest, KeyBufferHoldsFortyNine) {
  Start();
  std::string typed;
  for (int i = 0; i < 50; ++i) typed.push_back(static_cast<char>('A' + i));
  term_->Type(typed);
  for (int i = 0; i < 50; ++i) console_->KeyPoll();
  for (int i = 0; i < 49; ++i) EXPECT_EQ(Inkey({}), 'A' + i);
  EXPECT_EQ(Inkey({}), 0);  // the 50th was lost

  term_->Type("xyz");
  for (int i = 0; i < 3; ++i) console_->KeyPoll();
  Set(settings::kTypeahead, N(100));  // drops what waits, and makes room for 99
  EXPECT_EQ(Inkey({}), 0);
  term_->Type(std::string(120, 'k'));
  for (int i = 0; i < 120; ++i) console_->KeyPoll();
  int waiting = 0;
  while (Inkey({}) != 0) ++waiting;
  EXPECT_EQ(waiting, 99);
}

TEST_F(ConsoleTest, InkeyWaitAndMaskRules) {
  // An SGR mouse report: the left button pressed at terminal column 11, row 13, counted from 1.
  const std::string press = "\x1b[<0;11;13M";
  struct {
    const char* name;
    std::vector<Value> args;
    std::string typed;
    int64_t typed_after_ms;
    int64_t want;
    int64_t min_ms, max_ms;  // on the test's clock
  } cases[] = {
      {"no arguments: no wait", {}, "a", 100, 0, 0, 0},
      {"INKEY (0) waits without limit", {N(0)}, "a", 5000, 'a', 5000, 5020},
      {"a limit in seconds", {N(1)}, "", 0, 0, 1000, 1020},
      {"less than a hundredth is no limit", {N(0.004)}, "a", 3000, 'a', 3000, 3020},
      {"one argument of another kind waits", {S("x")}, "a", 700, 'a', 700, 720},
      {"two arguments, the first no number: no wait", {Value(), N(255)}, "a", 100, 0, 0, 0},
      {"mouse codes are not keys", {N(0)}, press + "q", 100, 'q', 100, 160},
      {"mask 255 takes the mouse", {N(0), N(255)}, press, 100, 1002, 100, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    if (!c.typed.empty()) term_->Type(c.typed, term_->now() + c.typed_after_ms);
    const int64_t before = term_->now();
    EXPECT_EQ(Inkey(c.args), c.want);
    EXPECT_GE(term_->now() - before, c.min_ms);
    EXPECT_LE(term_->now() - before, c.max_ms);
    EXPECT_EQ(console_->last_key(), c.want);
  }
  Start();
  term_->Type(press);
  EXPECT_EQ(Inkey({N(0), N(255)}), 1002);
  // The press is reported as (row, column) from 0, so column 11, row 13 becomes (12, 10).
  EXPECT_EQ(console_->mouse_position(), std::make_pair(12, 10));
  Set(settings::kEventMask, N(255));  // the mask when none is given
  term_->Type(press);
  EXPECT_EQ(Inkey({N(0)}), 1002);
}

// Each case opens the MAIN level, so a cancel has a level to report, and types the key 10 ms into
// an INKEY (0) wait.
TEST_F(ConsoleTest, KeysTheSystemTakesForItself) {
  struct {
    const char* name;
    std::string typed;
    bool cancel_on, debug_on;
    int64_t want;
    bool cancelled, debugger;
  } cases[] = {
      {"Alt+C cancels", "\x1b" "c", true, true, 0, true, false},
      {"Alt+C with CANCEL off is a key", "\x1b" "C", false, true, 302, false, false},
      {"Alt+D asks for the debugger and the wait goes on", "\x1b" "d" "x", true, true, 'x', false, true},
      {"Alt+D with DEBUG off is a key", "\x1b" "d", true, false, 288, false, false},
      {"Ctrl+C is an ordinary key", "\x03", true, true, 515, false, false},
      {"Esc", "\x1b", true, true, 27, false, false},
      {"F1", "\x1bOP", true, true, 28, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    Set(settings::kCancel, Value::Logical(c.cancel_on));
    Set(settings::kDebug, Value::Logical(c.debug_on));
    run::FrameGuard frame(run_->stack(), "MAIN", 60, check::kModuleName);
    term_->Type(c.typed, term_->now() + 10);
    EXPECT_EQ(Inkey({N(0)}), c.want);
    EXPECT_EQ(run_->stop_pending(), c.cancelled);
    EXPECT_EQ(!error_text_.empty(), c.cancelled);
    EXPECT_EQ(run_->debug_request(), c.debugger);
  }
}

// Keys typed while the run does not look at the keyboard (a tone, the index
// build) are read late, all at once; each keeps the time it came, so that Esc
// and a letter 300 ms later stay two keys, and Esc with a letter at once is
// still Alt's.
TEST_F(ConsoleTest, KeysReadLateKeepTheirOwnTiming) {
  struct {
    const char* name;
    std::string second;
    int64_t gap_ms;
    std::vector<int64_t> want;
    bool cancelled, debugger;
  } cases[] = {
      {"Esc, c 300 ms later", "c", 300, {27, 'c'}, false, false},
      {"Esc, d 300 ms later", "d", 300, {27, 'd'}, false, false},
      {"Esc, x 300 ms later", "x", 300, {27, 'x'}, false, false},
      {"Esc and c together", "c", 5, {0}, true, false},
      {"Esc and d together, then x", "d", 5, {'x'}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    run::FrameGuard frame(run_->stack(), "MAIN", 60, check::kModuleName);
    const int64_t start = term_->now();
    // 'Esc' comes at 100 ms and the second key gap_ms later. A gap of 5 ms pairs them as Alt, and
    // a gap of 300 ms keeps them apart.
    term_->Type("\x1b", start + 100);
    term_->Type(c.second, start + 100 + c.gap_ms);
    if (c.debugger) term_->Type("x", start + 1000);
    // The clock passes both keys before anything reads, so pairing has to use each key's own
    // arrival time, not the time it is read.
    term_->Advance(549);  // the tone: nothing reads
    std::vector<int64_t> got;
    // INKEY (2) waits at most two seconds, so a case that expects no key ends with 0.
    for (size_t i = 0; i < c.want.size(); ++i) got.push_back(Inkey({N(2)}));  // 0 when none came
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(run_->stop_pending(), c.cancelled);
    EXPECT_EQ(run_->debug_request(), c.debugger);
  }
}

// Stopped and continued, the terminal showed the shell meanwhile: the console
// puts its modes on again and draws every cell anew at the next key read.
TEST_F(ConsoleTest, AfterAStopTheWholeScreenIsDrawnAnew) {
  // The model's cursor is at (12, 23) after 10 + 13 bytes. The shell's lines written below it
  // during the stop must be erased by the full redraw.
  Start();
  console_->Scroll({});
  Show(10, 10, "Espere, Indexando m206...");
  Show(12, 10, "nao achou \"X\"");
  // What the stop wrote (the console's modes undone), then the shell.
  term_->StopAndContinue("\x1b[?1006l\x1b[?1000l\x1b[?7h\r\n\r\n[1]+  Stopped   pricecheck\r\n$ fg\r\n");
  EXPECT_FALSE(term_->shown().mouse_reporting());
  term_->Type("a", term_->now() + 10);
  EXPECT_EQ(Inkey({N(0)}), 'a');
  EXPECT_EQ(Shown(10), std::string(10, ' ') + "Espere, Indexando m206..." + std::string(45, ' '));
  EXPECT_EQ(Shown(12).substr(0, 23), std::string(10, ' ') + "nao achou \"X\"");
  EXPECT_EQ(Shown(14), kBlankRow80);  // the shell's lines
  EXPECT_EQ(Shown(15), kBlankRow80);
  EXPECT_EQ(term_->shown().cursor_row(), 12);
  EXPECT_EQ(term_->shown().cursor_col(), 23);
  EXPECT_TRUE(term_->shown().mouse_reporting());
  EXPECT_FALSE(term_->shown().autowrap());
}

// With CANCEL on, a hangup cancels the INKEY (0) wait like Ctrl+Break and writes the same cancel
// text.
TEST_F(ConsoleTest, HangupAndClosedInputAreCtrlBreak) {
  Start();
  {
    run::FrameGuard frame(run_->stack(), "MAIN", 60, check::kModuleName);
    term_->SendHangup();
    EXPECT_EQ(Inkey({N(0)}), 0);
    EXPECT_EQ(error_text_, "\r\nCancelled at: INKEY (0)\r\nMAIN (60)\r\n");
  }

  Start();
  Set(settings::kCancel, Value::Logical(false));
  term_->Type("a");
  term_->CloseInput();
  // With CANCEL off, the closing is delivered as 256 once, after the keys typed before it. Later
  // waits return 0 at once without moving the clock.
  EXPECT_EQ(Inkey({N(0)}), 'a');  // what was typed before still comes
  EXPECT_EQ(Inkey({N(0)}), 256);  // then the closing, once
  const int64_t before = term_->now();
  EXPECT_EQ(Inkey({N(0)}), 0);  // and no wait hangs on a terminal that has gone
  EXPECT_EQ(term_->now(), before);

  Start();
  Set(settings::kCancel, Value::Logical(false));
  term_->SendHangup();
  term_->CloseInput();
  EXPECT_EQ(Inkey({N(0)}), 256);  // the signal and the end of input: one closing
  EXPECT_EQ(Inkey({N(0)}), 0);
}

// The first step polls, and the next poll comes kPollInterval steps later. So an Alt+C typed after
// step 1 is seen only at step 1 + kPollInterval. With no INKEY level open, the text lists only
// MAIN (47).
TEST_F(ConsoleTest, PeriodicKeyPoll) {
  Start();
  {
    run::FrameGuard frame(run_->stack(), "MAIN", 47, check::kModuleName);
    run_->Steps(1);  // the very first step polls: nothing typed yet
    term_->Type("\x1b" "c");
    run_->Steps(run::Run::kPollInterval - 1);
    EXPECT_FALSE(run_->stop_pending());
    run_->Steps(1);
    EXPECT_TRUE(run_->stop_pending());
    EXPECT_EQ(error_text_, "\r\nCancelled at: MAIN (47)\r\n");
  }

  struct {
    const char* name;
    bool cancel, debug;
    int typeahead;
    bool polls;
  } cases[] = {
      {"CANCEL and DEBUG off", false, false, 50, false},
      {"DEBUG alone", false, true, 50, true},
      {"TYPEAHEAD 0", true, true, 0, false},
  };
  // The poll runs only with CANCEL or DEBUG on and TYPEAHEAD not 0. A debugger request needs both
  // the poll and DEBUG on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    Set(settings::kCancel, Value::Logical(c.cancel));
    Set(settings::kDebug, Value::Logical(c.debug));
    Set(settings::kTypeahead, N(c.typeahead));
    term_->Type("\x1b" "d");
    run_->Steps(1);
    EXPECT_EQ(run_->debug_request(), c.polls && c.debug);
  }
}

// 'a' is put in the key buffer by KeyPoll. 'b' comes straight from the terminal within the 100 ms,
// and the 40 ms read finds nothing. 'a' is then still the first key INKEY gets.
TEST_F(ConsoleTest, ReadKeyDirectLeavesTheKeyBufferAlone) {
  Start();
  term_->Type("a");
  console_->KeyPoll();
  term_->Type("b", term_->now() + 30);
  EXPECT_EQ(console_->ReadKeyDirect(100), 'b');
  EXPECT_EQ(console_->ReadKeyDirect(40), 0);
  EXPECT_EQ(Inkey({}), 'a');
}

// The null console shows nothing but keeps a 24 x 80 model. The joined parts, 4 + 5 bytes from
// column 10, leave the cursor at 19 with the blanks around them intact.
TEST_F(ConsoleTest, NullConsole) {
  Start(With([](Options& o) { o.null_console = true; }));
  EXPECT_EQ(console_->rows(), 24);
  EXPECT_EQ(console_->cols(), 80);
  EXPECT_FALSE(console_->full_screen());
  console_->Scroll({});
  Show(10, 10, "hello");
  EXPECT_EQ(ModelRow(10).substr(10, 5), "hello");
  console_->DevPos(N(12), N(10));
  const std::string_view parts[] = {"nao ", "achou"};
  console_->DevOutJoined(parts);
  EXPECT_EQ(ModelRow(12).substr(8, 13), "  nao achou  ");
  EXPECT_EQ(console_->cursor(), std::make_pair(12, 19));
  EXPECT_EQ(Inkey({N(0)}), 0);  // a wait ends at once without a key
  console_->Tone(N(900), N(10));
  EXPECT_TRUE(tones_.empty());
  console_->WriteErrorOutput("text");
  EXPECT_EQ(error_text_, "text");
  console_->Release();
}

// Release closes the open display batch and draws it, leaves the last screen on the terminal, and
// shows the cursor again even though the style was set to 0.
TEST_F(ConsoleTest, ReleaseLeavesTheLastScreenAndPutsTheTerminalBack) {
  Start();
  console_->Scroll({});
  Show(18, 10, "Final");
  console_->set_cursor_style(0);
  console_->DispBegin();
  Show(19, 0, "held");
  console_->Release();
  EXPECT_TRUE(term_->restored());
  EXPECT_TRUE(term_->shown().cursor_visible());
  EXPECT_TRUE(term_->shown().autowrap());
  EXPECT_FALSE(term_->shown().mouse_reporting());
  EXPECT_EQ(Shown(18).substr(10, 5), "Final");
  EXPECT_EQ(Shown(19).substr(0, 4), "held");  // the open batch was closed and drawn
  EXPECT_EQ(term_->shown().cursor_row(), 19);
  EXPECT_EQ(term_->shown().cursor_col(), 4);
  EXPECT_TRUE(term_->shown().unknown().empty());
}

// Batches nest. Closing the inner one draws nothing, and only the close that reaches 0 draws. A
// close at 0 leaves the count at 0.
TEST_F(ConsoleTest, DisplayBatchesHoldUpdatesBack) {
  Start();
  console_->DispBegin();
  console_->DispBegin();
  const size_t writes = term_->write_count();
  Show(1, 1, "x");
  console_->DispEnd();
  EXPECT_EQ(term_->write_count(), writes);
  EXPECT_EQ(console_->DispCount(), 1);
  console_->DispEnd();
  console_->DispEnd();  // never below 0
  EXPECT_EQ(console_->DispCount(), 0);
  EXPECT_EQ(Shown(1).substr(1, 1), "x");
}

// With every terminal write failing, the model still takes the text. The error output write and
// the release are expected to return normally.
TEST_F(ConsoleTest, AVanishedTerminalLeavesTheScreenInMemory) {
  Start();
  term_->FailWrites();
  console_->Scroll({});
  Show(10, 10, "still here");
  EXPECT_EQ(ModelRow(10).substr(10, 10), "still here");
  console_->WriteErrorOutput("\r\nCancelled\r\n");
  console_->Release();
}

// Once the size can't be read, which is checked here around the error output write, later
// operations change only the model and write nothing.
TEST_F(ConsoleTest, ASizeThatCannotBeReadStopsTheDrawing) {
  Start();
  console_->Scroll({});
  term_->set_read_size_fails(true);
  console_->WriteErrorOutput("x");
  const size_t writes = term_->write_count();
  Show(10, 10, "in memory");
  EXPECT_EQ(term_->write_count(), writes);
  EXPECT_EQ(ModelRow(10).substr(10, 9), "in memory");
}

// COLOR is padded to five entries with the defaults of the missing ones, and its first entry is
// the standard colour, 79 here. CURSOR 0 hides the cursor, and style 9 is taken as 1.
TEST_F(ConsoleTest, KeepsColorAndCursorForTheSettings) {
  Start();
  Set(settings::kColor, S("W+/R,N/W"));
  EXPECT_EQ(settings_->Text(settings::kColor), "W+/R,N/W,N/N,N/N,N/W");
  Show(2, 0, "r");
  EXPECT_EQ(term_->shown().ColourAt(2, 0), 79);
  Set(settings::kCursor, N(0));
  EXPECT_EQ(console_->cursor_style(), 0);
  EXPECT_FALSE(term_->shown().cursor_visible());
  console_->set_cursor_style(9);
  EXPECT_EQ(console_->cursor_style(), 1);
}

// With //INFO the console start writes one driver line, beginning "Terminal console (" and ending
// in CR LF, to the error output.
TEST_F(ConsoleTest, InfoDescribesTheDriver) {
  Start(With([](Options& o) { o.switches = {"//INFO"}; }));
  EXPECT_EQ(error_text_.rfind("Terminal console (", 0), 0u) << error_text_;
  EXPECT_EQ(error_text_.substr(error_text_.size() - 2), "\r\n");
}

// A failed start writes no driver line even with //INFO. EndRunIfStartFailed reports 10001 with
// the failure's text through the unrecoverable reporter, which here writes to the error output,
// and then throws UnrecoverableExit.
TEST_F(ConsoleTest, AStartFailureIsReportedOnTheErrorOutputAndEndsTheRun) {
  Start(With([](Options& o) {
    o.null_console = true;
    o.start_failure = "Can't allocate console (input)";
    o.switches = {"//INFO"};
  }));
  EXPECT_EQ(error_text_, "");  // no driver line: the driver never started
  errors_->set_unrecoverable_reporter([this](int code, std::string_view message, bool) {
    console_->WriteErrorOutput(std::to_string(code) + " " + std::string(message));
  });
  EXPECT_THROW(console_->EndRunIfStartFailed(), run::UnrecoverableExit);
  EXPECT_EQ(error_text_, "10001 Can't allocate console (input)");

  Start(With([](Options& o) { o.null_console = true; }));
  console_->EndRunIfStartFailed();  // a start that went well: nothing happens
}

}  // namespace
}  // namespace platform::console
