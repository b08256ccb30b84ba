#include "platform/console/console.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/console/colour.h"
#include "platform/console/key_buffer.h"
#include "platform/console/key_decoder.h"
#include "platform/console/painter.h"
#include "platform/console/screen.h"
#include "platform/console/terminal.h"

namespace platform::console {
namespace {

// The null console's screen, and the screen made before the terminal's size
// is known.
constexpr int kDefaultRows = 24;
constexpr int kDefaultCols = 80;

constexpr int kPassMs = 20;  // a key wait gives up the processor this long per pass

// The input the decoder holds at most before it takes more: well over the
// longest event, so that there is always a whole one; the rest waits in the
// terminal (a paste of megabytes costs no more memory than a key).
constexpr size_t kHeldInput = 8192;

// A clock tick is 1/18.2 second, held with 64 bits of mantissa.
constexpr long double kSecondsPerTick = 0.0549450549450549472L;
constexpr int kToneLowestHz = 37;  // below it a tone is a silent wait
constexpr int kBellHz = 700;
constexpr int kBellTicks = 3;

int ClampToInt(int64_t n) {
  return static_cast<int>(std::clamp<int64_t>(n, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

std::string ValueText(const Value& v) {
  switch (v.type()) {
    case run::Type::kString: return v.string();
    case run::Type::kLogical: return v.logical() ? "T" : "F";
    case run::Type::kNumber: return run::FormatNumber(v.number());
    case run::Type::kDate: return run::DateToDigits(v.date());
    case run::Type::kNil: return "NIL";
    default: return {};
  }
}

}  // namespace

struct Console::Impl {
  Impl(run::Run& r, settings::Settings& s, errors::ErrorSystem& e, ConsoleDevices d)
      : run(r),
        settings(s),
        errors(e),
        terminal(std::move(d.terminal)),
        speaker(std::move(d.speaker)),
        error_output(std::move(d.error_output)),
        error_on_terminal(d.error_output_on_terminal && terminal != nullptr),
        start_failure(std::move(d.start_failure)),
        screen(kDefaultRows, kDefaultCols),
        keys(s.Number(settings::kTypeahead)) {}

  run::Run& run;
  settings::Settings& settings;
  errors::ErrorSystem& errors;
  std::unique_ptr<Terminal> terminal;
  std::unique_ptr<Speaker> speaker;
  std::unique_ptr<ErrorOutput> error_output;
  bool error_on_terminal;
  std::string start_failure;

  Screen screen;
  ColourTable colours;
  int cursor_style = 1;
  int disp_count = 0;
  bool blink = true;

  TerminalState shown;        // what the terminal shows of the model
  bool drawing = true;        // false once the terminal refused a write
  bool released = false;

  KeyBuffer keys;
  std::optional<KeyDecoder> decoder;
  bool input_closed = false;           // the terminal's input has ended
  bool input_close_reported = false;   // ... and its 256 was given
  int mouse_row = 0;
  int mouse_col = 0;
  int64_t last_key = 0;

  bool live() const { return terminal != nullptr && !released; }

  void Write(const std::string& bytes) {
    if (bytes.empty() || !drawing) return;
    if (!terminal->Write(bytes)) drawing = false;  // the screen goes on in memory
  }

  // The bytes of a screen update (empty when nothing is shown).
  std::string Paint() {
    std::string out;
    if (!live() || !drawing) {
      screen.StopDrawing();  // never drawn again
      return out;
    }
    console::Paint(screen, cursor_style, terminal->output(), terminal->glyphs(), shown, out);
    return out;
  }

  // The screen update; it waits while a display batch is open.
  void Update() {
    if (!live()) return;  // nothing is drawn any more
    TakeContinue();
    if (disp_count == 0) Write(Paint());
  }

  bool TakeContinue() {
    if (!live() || !terminal->TakeContinued()) return false;
    DrawAnew();
    return true;
  }

  // After a stop the terminal showed other things (the shell) and had its
  // modes put back: the console's modes go on again, and every cell is drawn
  // at the next update.
  void DrawAnew() {
    ReadSize();
    std::string modes;
    if (shown.autowrap_off) terminal->output().AutowrapOff(modes);
    terminal->output().MouseOn(modes);
    Write(modes);
    screen.ForgetDrawn(true);
    shown.cursor_known = false;
    shown.wrap_pending = false;
    shown.colour_known = false;
    shown.given_known = false;
    shown.style = 1;  // the stop left the cursor shown
  }

  int64_t Now() { return terminal ? terminal->NowMs() : 0; }

  // Reads what input waits (after at most timeout_ms) into the decoder,
  // each byte with the time it arrived.
  void PullInput(int timeout_ms) {
    if (input_closed || decoder->size() >= kHeldInput) return;
    std::vector<TimedBytes> input;
    if (terminal->Read(input, timeout_ms) == ReadStatus::kClosed) input_closed = true;
    for (const TimedBytes& t : input) decoder->Feed(t.bytes, t.at_ms);
  }

  // Step 1 of the keyboard: one input event, as a code (0: nothing).
  int64_t ReadEvent() {
    if (!live()) return 0;
    if (TakeContinue()) Update();
    if (terminal->TakeHangup()) {
      // The end of input that follows a hang-up is the same closing.
      input_close_reported = true;
      return kKeyCtrlBreak;
    }
    PullInput(0);
    if (std::optional<KeyEvent> ev = decoder->Next(Now())) {
      if (ev->mouse) {
        mouse_row = ev->row;
        mouse_col = ev->col;
      }
      return ev->code;
    }
    if (input_closed && decoder->empty() && !input_close_reported) {
      input_close_reported = true;  // the closing of the terminal is its Ctrl+Break
      return kKeyCtrlBreak;
    }
    return 0;
  }

  // Nothing more can come from the terminal.
  bool input_exhausted() const { return input_closed && input_close_reported && decoder->empty(); }

  void Tone(double frequency, double ticks) {
    ticks = std::clamp(ticks, 1.0, 4294967295.0);
    frequency = std::clamp(frequency, 0.0, 32767.0);
    const double seconds = static_cast<double>(static_cast<long double>(ticks) * kSecondsPerTick);
    // Without a speaker (the null console) a tone is silent and takes no time.
    if (!speaker) return;
    if (frequency >= kToneLowestHz) {
      const double ms = std::min(seconds * 1000, double{std::numeric_limits<int>::max()});
      speaker->Play(static_cast<int>(frequency), static_cast<int>(ms));
    } else {
      speaker->Silence(seconds);
    }
  }

  void WriteErrorOutput(std::string_view bytes) {
    const bool follow = error_on_terminal && live() && drawing;
    if (live()) {
      // Pending changes first, also inside a display batch; the text then
      // comes out in the clear colour and wraps at the right edge, as the
      // terminal does by itself.
      std::string out = Paint();
      if (follow) {
        if (!shown.colour_known || shown.colour != kClearColour) {
          terminal->output().SetColour(out, kClearColour);
          shown.colour_known = true;
          shown.colour = kClearColour;
        }
        if (shown.autowrap_off) terminal->output().AutowrapOn(out);
      }
      Write(out);
    }
    if (error_output) error_output->Write(bytes);
    if (!live()) return;
    if (follow) {
      FollowTraits traits;
      traits.autowrap = shown.autowrap_off || terminal->output().autowrap();
      traits.wrap_pending = terminal->output().wrap_pending();
      traits.crlf = terminal->output_crlf();
      traits.erases_in_colour = terminal->output().erases_in_colour();
      traits.charset = &terminal->charset();
      if (!FollowText(screen, shown, traits, bytes)) {
        screen.ForgetDrawn(false);
        shown.cursor_known = false;
        shown.colour_known = false;
      }
      if (shown.autowrap_off) {
        std::string after;
        terminal->output().AutowrapOff(after);
        Write(after);
      }
    }
    ReadSize();
  }

  void ReadSize() {
    std::optional<Size> size = terminal->ScreenSize();
    if (!size) {
      drawing = false;  // the terminal cannot be asked: the screen goes on in memory
      return;
    }
    if (size->rows <= 0 || size->cols <= 0) return;
    if (size->rows == screen.rows() && size->cols == screen.cols()) return;
    screen.Resize(size->rows, size->cols);
    shown.cursor_known = false;
    shown.wrap_pending = false;
  }

  void Release() {
    if (released) return;
    disp_count = 0;
    Update();
    if (terminal) {
      if (drawing) {
        const TermOutput& out = terminal->output();
        std::string last;
        out.MouseOff(last);
        out.ResetAttributes(last);
        if (shown.autowrap_off) out.AutowrapOn(last);
        out.SetCursorStyle(last, 1);
        if (!shown.cursor_known && shown.given_known)
          out.MoveTo(last, shown.given_row, shown.given_col);
        Write(last);
      }
      terminal->Restore();
    }
    released = true;
  }
};

Console::Console(run::Run& run, settings::Settings& settings, errors::ErrorSystem& errors,
                 ConsoleDevices devices)
    : impl_(std::make_unique<Impl>(run, settings, errors, std::move(devices))) {
  Impl& m = *impl_;
  if (!m.terminal) m.screen.StopDrawing();  // the null console shows nothing
  if (m.terminal) {
    m.decoder.emplace(m.terminal->charset(), m.terminal->KeyCapabilities());
    if (std::optional<Size> size = m.terminal->ScreenSize();
        size && size->rows > 0 && size->cols > 0) {
      m.screen = Screen(size->rows, size->cols);
    }
    std::string modes;
    m.shown.autowrap_off = m.terminal->output().AutowrapOff(modes);
    m.terminal->output().MouseOn(modes);
    m.Write(modes);
  }
  m.colours.Set(settings.Text(settings::kColor));
  m.cursor_style = 1;
  m.Update();

  settings.set_console_link(settings::ConsoleLink{
      [this] { return impl_->colours.Text(); },
      [this](const std::string& text) { impl_->colours.Set(text); },
      [this] { return impl_->cursor_style; },
      [this](int style) {
        set_cursor_style(style);
        impl_->Update();
      },
      [this] { ResetKeyBuffer(); },
  });
  run.set_key_poll([this] { PeriodicKeyPoll(); });

  if (run.switches().Has("INFO") && m.start_failure.empty()) {
    std::string line = m.terminal
        ? "Terminal console (" + m.terminal->output().description() + ")"
        : std::string("Null console");
    WriteErrorOutput(line + "\r\n");
  }
}

Console::~Console() {
  try {
    impl_->Release();
  } catch (const std::bad_alloc&) {
    // Out of memory at the very end: the terminal itself is put back below.
  }
  impl_->settings.set_console_link({});
  impl_->run.set_key_poll(nullptr);
}

void Console::Release() { impl_->Release(); }

void Console::EndRunIfStartFailed() {
  if (!impl_->start_failure.empty()) impl_->errors.Unrecoverable(10001, impl_->start_failure);
}

void Console::Scroll(std::span<const Value> args) {
  Screen& s = impl_->screen;
  auto arg = [&](size_t i) -> const Value* {
    return i < args.size() && args[i].is_number() ? &args[i] : nullptr;
  };
  const int last_row = s.rows() - 1;
  const int last_col = s.cols() - 1;
  const int top = arg(0) ? std::clamp(ClampToInt(arg(0)->AsInteger()), 0, last_row) : 0;
  const int left = arg(1) ? std::clamp(ClampToInt(arg(1)->AsInteger()), 0, last_col) : 0;
  int bottom = last_row;
  if (arg(2)) {
    const int64_t b = arg(2)->AsInteger();
    if (b < top) return;
    bottom = static_cast<int>(std::min<int64_t>(b, last_row));
  }
  int right = last_col;
  if (arg(3)) {
    const int64_t r = arg(3)->AsInteger();
    if (r < left) return;
    right = static_cast<int>(std::min<int64_t>(r, last_col));
  }
  const int rows = arg(4) ? ClampToInt(arg(4)->AsInteger()) : 0;
  const int cols = arg(5) ? ClampToInt(arg(5)->AsInteger()) : 0;
  s.Scroll(top, left, bottom, right, impl_->colours.standard(), ' ', rows, cols);
  impl_->Update();
}

void Console::SetPos(const Value& row, const Value& col) {
  if (!row.is_number() || !col.is_number()) return;
  impl_->screen.SetCursor(row.AsInteger(), col.AsInteger());
  impl_->Update();
}

// There is no printer output in this system, so the screen is always the
// device of DEVPOS and DEVOUT.
void Console::DevPos(const Value& row, const Value& col) { SetPos(row, col); }

void Console::DevOut(std::span<const Value> args) {
  if (args.empty()) return;
  if (args.size() >= 4 && args[2].is_number() && args[3].is_number()) DevPos(args[2], args[3]);
  Impl& m = *impl_;
  // A colour given is the colour of this one write: the table is set from it
  // and put back after. Without one the standard colour serves as it is.
  std::optional<ColourTable> saved;
  if (args.size() >= 2 && args[1].is_string()) {
    saved = m.colours;
    m.colours.Set(args[1].string());
  }
  if (args[0].is_string()) {
    m.screen.WriteAtCursor(args[0].string(), m.colours.standard());
  } else {
    m.screen.WriteAtCursor(ValueText(args[0]), m.colours.standard());
  }
  if (saved) m.colours = std::move(*saved);
  m.Update();
}

void Console::DevOutJoined(std::span<const std::string_view> texts) {
  impl_->screen.WriteAtCursor(texts, impl_->colours.standard());
  impl_->Update();
}

void Console::Tone(const Value& frequency, const Value& duration) {
  if (!frequency.is_number()) return;
  const double ticks = duration.is_number() ? duration.number().AsDouble() : 1.0;
  impl_->Tone(frequency.number().AsDouble(), ticks);
}

int64_t Console::Inkey(std::span<const Value> args) {
  if (!impl_->live()) {
    // No key can come (the null console): the wait ends at once, and its
    // call level would be gone before anything could look at it.
    impl_->last_key = 0;
    return 0;
  }
  // INKEY is a call level of its own: a cancel during its wait names it.
  run::FrameGuard frame(impl_->run.stack(), "INKEY");
  const int mask = args.size() >= 2 && args[1].is_number()
                       ? ClampToInt(args[1].AsInteger())
                       : ClampToInt(impl_->settings.Number(settings::kEventMask));
  const bool wait = args.size() == 1 || (args.size() >= 2 && args[0].is_number());
  const double seconds = !args.empty() && args[0].is_number() ? args[0].number().AsDouble() : 0;
  const int64_t code = KeyWait(wait, seconds, mask);
  impl_->last_key = code;
  return code;
}

int Console::rows() const { return impl_->screen.rows(); }
int Console::cols() const { return impl_->screen.cols(); }
bool Console::full_screen() const { return impl_->terminal != nullptr; }
// The terminal's window is its whole buffer: the visible size is the same.
int Console::MaxRow(bool) const { return impl_->screen.rows() - 1; }
int Console::MaxCol(bool) const { return impl_->screen.cols() - 1; }

void Console::PutText(int row, int col, uint8_t colour, std::string_view text) {
  impl_->screen.Put(row, col, text, colour);
}

void Console::DrawFrame(int top, int left, int bottom, int right, std::string_view frame,
                        uint8_t colour) {
  impl_->screen.DrawFrame(top, left, bottom, right, frame, colour);
}

std::string Console::SaveRect(int top, int left, int bottom, int right) const {
  return impl_->screen.SaveRect(top, left, bottom, right);
}

void Console::RestoreRect(int top, int left, int bottom, int right, std::string_view saved) {
  impl_->screen.RestoreRect(top, left, bottom, right, saved);
}

std::string Console::SaveScreen() const {
  const Screen& s = impl_->screen;
  return s.SaveRect(0, 0, s.rows() - 1, s.cols() - 1);
}

std::pair<int, int> Console::cursor() const {
  return {impl_->screen.cursor_row(), impl_->screen.cursor_col()};
}
void Console::SetCursor(int row, int col) { impl_->screen.SetCursor(row, col); }
int Console::cursor_style() const { return impl_->cursor_style; }
void Console::set_cursor_style(int style) {
  impl_->cursor_style = style >= 0 && style <= 4 ? style : 1;
}

void Console::DispBegin() { ++impl_->disp_count; }
void Console::DispEnd() {
  if (impl_->disp_count > 0) --impl_->disp_count;
  impl_->Update();
}
int Console::DispCount() const { return impl_->disp_count; }
bool Console::blink() const { return impl_->blink; }
void Console::Update() { impl_->Update(); }

void Console::ConsoleWrite(std::string_view bytes) {
  Impl& m = *impl_;
  m.screen.ConsoleWrite(bytes, m.colours.standard(), [&m](bool bell) {
    m.Update();
    if (bell) m.Tone(kBellHz, kBellTicks);
  });
  m.Update();
}

void Console::WriteErrorOutput(std::string_view bytes) { impl_->WriteErrorOutput(bytes); }

int64_t Console::KeyWait(bool wait, double seconds, int mask) {
  Impl& m = *impl_;
  if (!m.live()) return 0;  // the null console: no key ever comes
  std::optional<int64_t> end;
  if (wait && seconds * 100 >= 1) end = m.Now() + static_cast<int64_t>(seconds * 1000);
  for (;;) {
    KeyPoll();
    if (std::optional<int64_t> front = m.keys.Front()) {
      m.keys.Pop();
      if (EventKind(*front) & mask) {
        m.last_key = *front;
        return *front;
      }
    }
    if (!wait || m.run.stop_pending() || m.input_exhausted()) return 0;
    m.PullInput(kPassMs);
    if (end && m.Now() >= *end) return 0;
  }
}

std::pair<int, int> Console::mouse_position() const {
  return {impl_->mouse_row, impl_->mouse_col};
}

int64_t Console::last_key() const { return impl_->last_key; }

void Console::KeyPoll() {
  Impl& m = *impl_;
  const int64_t code = m.ReadEvent();
  if (code == 0) return;
  if ((code == kKeyCtrlBreak || code == kKeyAltC) && m.settings.Logical(settings::kCancel)) {
    Cancel();
    return;
  }
  if (code == kKeyAltD && m.settings.Logical(settings::kDebug)) {
    m.run.RequestDebugger();
    return;
  }
  m.keys.Put(code, kMouseMove);
}

void Console::PeriodicKeyPoll() {
  const settings::Settings& s = impl_->settings;
  if ((s.Logical(settings::kCancel) || s.Logical(settings::kDebug)) &&
      s.Number(settings::kTypeahead) != 0) {
    KeyPoll();
  }
}

int64_t Console::ReadKeyDirect(int timeout_ms) {
  Impl& m = *impl_;
  if (!m.live()) return 0;
  const int64_t end = m.Now() + timeout_ms;
  for (;;) {
    if (const int64_t code = m.ReadEvent(); code != 0) return code;
    if (m.input_exhausted()) return kKeyCtrlBreak;
    const int64_t left = end - m.Now();
    if (left <= 0) return 0;
    m.PullInput(static_cast<int>(std::min<int64_t>(left, kPassMs)));
  }
}

void Console::ResetKeyBuffer() { impl_->keys.Reset(impl_->settings.Number(settings::kTypeahead)); }

void Console::Cancel() {
  Impl& m = *impl_;
  if (!m.settings.Logical(settings::kCancel)) return;
  std::string text = "\r\n";
  const run::CallStack& stack = m.run.stack();
  for (size_t n = 0; n < stack.depth(); ++n) {
    const run::Frame& f = stack.Level(n);
    if (n == 0) text += "Cancelled at: ";
    text += f.name + " (" + std::to_string(f.line) + ")\r\n";
  }
  WriteErrorOutput(text);
  m.run.RequestQuit();
}

}  // namespace platform::console
