/*
 * Installs the run's default error handling and carries it out. ErrorSys puts a block into the
 * ErrorSystem that pushes a level and hands each ErrorRecord to DefError. DefError answers a few
 * codes silently and otherwise shows the error through Alert; on Quit it prints the error and its
 * callers, writes the report through LogError, sets exit code 1 and requests a quit. Alert draws
 * the alert_layout box through ShowBox on a full-screen console and falls back to LineForm, while
 * TraceLog, QOut, NetErr and the Proc levels serve DefError and the report. The constructor
 * registers ReportUnrecoverable with the ErrorSystem and the destructor removes it.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <new>

#include "platform/console/console.h"
#include "platform/errors/alert_layout.h"
#include "platform/errors/errors.h"
#include "platform/errors/report.h"
#include "platform/settings/settings.h"
#include "platform/tables/tables.h"

namespace platform::errors {

namespace {

// Text gathered without asking for memory; a piece that no longer fits sends
// what is gathered on first, so a long text reaches the sink in more than one
// piece.
template <typename Sink>
class FixedText {
 public:
  explicit FixedText(Sink sink) : sink_(std::move(sink)) {}
  void Append(std::string_view text) {
    while (!text.empty()) {
      // A full buffer is sent only when more text comes, so text that fills it exactly stays until
      // Flush; 3000 characters go out as 1024 and 1024, with 952 left.
      if (used_ == buffer_.size()) Flush();
      const size_t n = std::min(text.size(), buffer_.size() - used_);
      std::copy_n(text.data(), n, buffer_.data() + used_);
      used_ += n;
      text.remove_prefix(n);
    }
  }
  void Append(int64_t number) {
    // 24 characters hold any int64_t, at most 19 digits and a sign, so to_chars cannot run out of
    // room.
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    Append(std::string_view(digits.data(), static_cast<size_t>(end - digits.data())));
  }
  // The last piece reaches the sink only here; nothing sends it when the object is destroyed.
  void Flush() {
    if (used_ > 0) sink_(std::string_view(buffer_.data(), used_));
    used_ = 0;
  }

 private:
  Sink sink_;
  std::array<char, 1024> buffer_;
  size_t used_ = 0;
};

// Box and unselected buttons "W+/R", the selected button "W+/B".
constexpr uint8_t kBoxColour = 0x4F;
constexpr uint8_t kSelectedColour = 0x1F;
// The single-line frame of code page 437: top-left, top, top-right, right,
// bottom-right, bottom, bottom-left, left.
constexpr std::string_view kFrame = "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3";
// Only the report's own traces reach this far out.
constexpr int kLastReportedArea = 600;

// The block that ERRORSYS installs: a level "(b)ERRORSYS" that hands the record
// to DEFERROR.
class HandlerBlock : public run::Block {
 public:
  // Holds references only, so the handler and the run must outlive every copy of the block value.
  HandlerBlock(DefaultHandler& handler, run::Run& run) : handler_(handler), run_(run) {}
  Value Eval(std::span<const Value> args) override {
    // This level stands between the raising level and DEFERROR; the trace in the re-entry case
    // shows it at both depths.
    run::FrameGuard level(run_.stack(), "(b)ERRORSYS");
    // Anything but an ErrorRecord object as the first argument is answered with NIL, and DefError
    // is not called.
    if (args.empty() || !args[0].is_object()) return Value();
    auto record = std::dynamic_pointer_cast<ErrorRecord>(args[0].object());
    if (!record) return Value();
    return handler_.DefError(record);
  }

 private:
  DefaultHandler& handler_;
  run::Run& run_;
};

// Turns the labels into the array that Alert reads as its second argument.
Value Strings(const std::vector<std::string>& items) {
  run::Array a;
  for (const std::string& s : items) a.push_back(Value::String(s));
  return Value::MakeArray(std::move(a));
}

}  // namespace

DefaultHandler::DefaultHandler(run::Run& run, settings::Settings& settings, ErrorSystem& errors,
                               console::Console* console, tables::WorkAreas* work_areas,
                               run::FileSystem& fs, std::unique_ptr<Environment> environment)
    : run_(run),
      settings_(settings),
      errors_(errors),
      console_(console),
      work_areas_(work_areas),
      fs_(fs),
      env_(environment ? std::move(environment) : MakeLinuxEnvironment()) {
  // The reporter captures this, which is why the destructor sets an empty one.
  errors_.set_unrecoverable_reporter([this](int code, std::string_view message, bool own_text) {
    ReportUnrecoverable(code, message, own_text);
  });
}

DefaultHandler::~DefaultHandler() { errors_.set_unrecoverable_reporter({}); }

void DefaultHandler::ErrorSys() {
  Value block = Value::MakeBlock(std::make_shared<HandlerBlock>(*this, run_));
  errors_.ErrorBlock(&block);
}

Value DefaultHandler::DefError(const std::shared_ptr<ErrorRecord>& record) {
  run::FrameGuard level(run_.stack(), "DEFERROR");
  const ErrorRecord& e = *record;

  // The handler failed and is called again for its own failure.
  for (int n = 1;; ++n) {
    // Level 0 is this call's own DEFERROR, so one found from level 1 outward means the handler
    // failed while handling. In the free-space case it sits at level 4, beyond (b)ERRORSYS,
    // DISKSPACE and LOGERROR.
    const std::string name = ProcName(n);
    if (name.empty()) break;
    if (name != "DEFERROR") continue;
    // These fields are the new record's, the handler's own failure, not the error it was handling.
    Value trace[] = {Value::String("Error system failure!"), Value::String(e.procname),
                     Value::Integer(e.procline), Value::String(e.modulename),
                     Value::String(e.description)};
    TraceLog(trace);
    Value message =
        Value::String("Error system failure!;Please correct error handler:;" +
                      CallPosition(e.procname, e.procline) + " in module: " + e.modulename);
    // Under NOALERT the alert shows nothing, but the exit code and the quit request still take
    // effect; the outer DefError sees the pending stop after LogError and returns.
    Alert(std::span<const Value>(&message, 1));
    run_.set_exit_code(1);
    run_.RequestQuit();
    return Value::Logical(false);
  }

  // Four cases end here without box or report: code 5 substitutes 0, 41 retries when allowed, and
  // 21 with OS code 32 or 40 turn NETERR on and take the default when allowed. Without the needed
  // flag each goes on to the box.
  if (e.gencode == 5) return Value::Integer(0);
  if (e.gencode == 41 && e.can_retry()) return Value::Logical(true);
  if ((e.gencode == 21 && e.oscode == 32 && e.can_default()) ||
      (e.gencode == 40 && e.can_default())) {
    Value on = Value::Logical(true);
    NetErr(&on);
    return Value::Logical(false);
  }

  // Ends every display batch left open by the failed code, so nothing drawn below waits on an
  // outer batch.
  if (console_)
    while (console_->DispCount() > 0) console_->DispEnd();

  std::string message = ErrorMessage(e);
  const std::string os_line = OsLine(e);
  if (e.args.is_array()) message += " Arguments: (" + ArgumentsText(e.args) + ")";

  // A positive MaxCol picks the box; otherwise the line form is used, and with no console at all
  // the column count is 0.
  if ((console_ ? console_->MaxCol() : 0) > 0) {
    std::vector<std::string> buttons = {"Quit"};
    if (e.can_retry()) buttons.push_back("Retry");
    if (e.can_default()) buttons.push_back("Default");
    // The OS line gets a line of its own through the ";" break.
    const std::string text = os_line.empty() ? message : message + ";" + os_line;
    Value choice;
    // Alert gives 0 for Esc, so the box is shown again until a button is chosen; NIL under NOALERT
    // is no number and leaves the loop.
    do {
      Value args[] = {Value::String(text), Strings(buttons)};
      choice = Alert(args);
      // A cancel while the box waited: the run stops, the handler says no more.
      if (run_.stop_pending()) return Value::Logical(false);
    } while (choice.is_number() && choice.AsInteger() == 0);
    // Quit is always first, so answer 1 falls through to the quit path like any unmatched answer;
    // Retry and Default are found by label because either may be absent.
    if (choice.is_number()) {
      const int64_t i = choice.AsInteger() - 1;
      if (i >= 0 && i < static_cast<int64_t>(buttons.size())) {
        const std::string& label = buttons[static_cast<size_t>(i)];
        if (label == "Retry") return Value::Logical(true);
        if (label == "Default") return Value::Logical(false);
      }
    }
  } else {
    // The line form also names where the error happened; its answer is not used, and every answer
    // leads to Quit.
    std::string text = message;
    if (!os_line.empty()) text += ";" + os_line;
    text += ";" + CallPosition(e.procname, e.procline) + " in module: " + e.modulename;
    Value arg = Value::String(text);
    Alert(std::span<const Value>(&arg, 1));
    if (run_.stop_pending()) return Value::Logical(false);
  }

  // Quit.
  if (!os_line.empty()) message += " " + os_line;
  auto qout = [this](std::initializer_list<std::string> texts) {
    std::vector<Value> values;
    for (const std::string& t : texts) values.push_back(Value::String(t));
    QOut(values);
  };
  qout({message});
  qout({""});
  qout({"Error at ...:", CallPosition(e.procname, e.procline) + " in Module:", e.modulename});
  // Level 0 is DEFERROR, 1 is (b)ERRORSYS and 2 the raising level that "Error at" names already,
  // so callers start at 3; a record raised from MAIN lists none.
  for (int n = 3;; ++n) {
    const std::string name = ProcName(n);
    if (name.empty()) break;
    qout({"Called from :", CallPosition(name, ProcLine(n)) + " in Module:", ProcFile(n)});
  }
  // LogError pushes its own level, so its callers start one deeper, at 4.
  LogError(e);
  // The report writer's own failure has ended the run already.
  if (run_.stop_pending()) return Value::Logical(false);
  run_.set_exit_code(1);
  // An empty QOut writes one last line break before the quit.
  QOut({});
  run_.RequestQuit();
  return Value::Logical(false);
}

bool DefaultHandler::NoAlert() {
  // The switch is read once and kept, including a false answer.
  if (!noalert_) noalert_ = run_.switches().Has("NOALERT");
  return *noalert_;
}

Value DefaultHandler::Alert(std::span<const Value> args) {
  run::FrameGuard level(run_.stack(), "ALERT");
  // NIL when NOALERT is set, with no arguments, or when the text is not a string.
  if (NoAlert() || args.empty() || !args[0].is_string()) return Value();
  std::vector<std::string> labels;
  if (args.size() > 1 && args[1].is_array())
    for (const Value& v : args[1].array())
      if (v.is_string()) labels.push_back(v.string());
  // Non-string labels are skipped; AlertButtons drops empty ones and supplies "Ok" when none is
  // left. The answer is the 1-based button, or 0 for Esc.
  return Value::Integer(ShowBox(args[0].string(), AlertButtons(labels), ';', false));
}

int DefaultHandler::ShowBox(const std::string& text, const std::vector<std::string>& buttons,
                            char line_break, bool any_key_closes) {
  std::optional<AlertBox> laid;
  if (console_ && console_->full_screen())
    laid = LayoutAlert(text, buttons, console_->rows(), console_->cols(), line_break);
  // No box: the unrecoverable box counts as closed with answer 1, and Alert waits in the line form
  // instead.
  if (!laid) return any_key_closes ? 1 : LineForm(text, buttons);
  const AlertBox& box = *laid;
  console::Console& c = *console_;

  // Cursor, cursor style and the covered screen area are kept so that all of them return once the
  // box closes.
  const std::pair<int, int> cursor = c.cursor();
  const int cursor_style = c.cursor_style();
  const std::string saved = c.SaveRect(box.top, box.left, box.bottom, box.right);
  c.set_cursor_style(0);
  const int batches = c.DispCount();
  // One batch is opened only when none was open, so the frame and lines are drawn in a batch of
  // their own.
  if (batches == 0) c.DispBegin();

  c.DrawFrame(box.top, box.left, box.bottom, box.right, kFrame, kBoxColour);
  // The fill width is clamped at 0, so a box narrower than three columns writes an empty string.
  const std::string inside(static_cast<size_t>(std::max(0, box.right - box.left - 1)), ' ');
  for (int row = box.top + 1; row < box.bottom; ++row)
    c.PutText(row, box.left + 1, kBoxColour, inside);
  for (int i = 0; i < box.shown_lines(); ++i)
    c.PutText(box.LineRow(i), box.LineColumn(i), kBoxColour, box.LineText(i));

  int selected = 0;
  int chosen = 0;
  // Each pass redraws only the buttons, the selected one in kSelectedColour, and ends every open
  // batch, the caller's too, so the box shows before the wait.
  for (;;) {
    c.DispBegin();
    for (size_t i = 0; i < box.buttons.size(); ++i)
      c.PutText(box.button_row(), box.button_columns[i],
                static_cast<int>(i) == selected ? kSelectedColour : kBoxColour,
                " " + box.buttons[i] + " ");
    while (c.DispCount() > 0) c.DispEnd();
    c.Update();

    int64_t key;
    {
      run::FrameGuard wait(run_.stack(), "INKEY");
      // The any-key box waits on the keyboard only, so the mouse cannot close it.
      key = c.KeyWait(true, 0, any_key_closes ? console::kMaskKeyboard : console::kMaskAll);
    }
    if (any_key_closes) {
      chosen = 1;
      break;
    }
    const auto [mouse_row, mouse_col] = c.mouse_position();
    // The mouse position is read after the key, so a click is judged where the pointer is when its
    // event arrives.
    const AlertKeyOutcome outcome = AlertKey(box, selected, key, mouse_row, mouse_col);
    if (outcome.kind == AlertKeyOutcome::kChoose) {
      chosen = outcome.button + 1;
      break;
    }
    if (outcome.kind == AlertKeyOutcome::kEscape) {
      chosen = 0;
      break;
    }
    // kSelect only moves the highlight and loops; kIgnore redraws the same state.
    if (outcome.kind == AlertKeyOutcome::kSelect) selected = outcome.button;
  }

  c.RestoreRect(box.top, box.left, box.bottom, box.right, saved);
  c.SetCursor(cursor.first, cursor.second);
  c.set_cursor_style(cursor_style);
  c.Update();
  while (c.DispCount() < batches) c.DispBegin();
  return chosen;
}

int DefaultHandler::LineForm(const std::string& text, const std::vector<std::string>& buttons) {
  // Without a console there is nothing to write on and no key to wait for:
  // the wait ends without a key.
  if (!console_) return 1;
  // Every ";" becomes a line break, then the labels follow in parentheses, as in "text (Quit,
  // Retry) ".
  std::string out;
  for (char ch : text) {
    if (ch == ';')
      out += "\r\n";
    else
      out += ch;
  }
  out += " (";
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (i > 0) out += ", ";
    out += buttons[i];
  }
  out += ") ";
  console_->ConsoleWrite(out);
  for (;;) {
    int64_t key;
    {
      run::FrameGuard wait(run_.stack(), "INKEY");
      key = console_->KeyWait(true, 0, console::kMaskAll);
    }
    // Key 0 ends the wait like the first button, and Esc answers 0.
    if (key == 0) return 1;
    if (key == console::kKeyEsc) return 0;
    // Only keys 32 to 255 are tried as letters; the chosen letter is echoed, and any other key
    // waits again.
    if (key >= 32 && key <= 255) {
      const int i = ButtonByLetter(buttons, key);
      if (i >= 0) {
        console_->ConsoleWrite(std::string(1, static_cast<char>(key)));
        return i + 1;
      }
    }
  }
}

void DefaultHandler::QOut(std::span<const Value> values) {
  // Writes nothing without a console or with the Console setting off. Each call starts a new line
  // and joins the values with blanks; types not handled add only their blank.
  if (!console_ || !settings_.Logical(settings::kConsole)) return;
  const std::string date_format = settings_.Text(settings::kDateFormat);
  std::string out = "\r\n";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    const Value& v = values[i];
    switch (v.type()) {
      case run::Type::kNil:
        out += "NIL";
        break;
      case run::Type::kString:
        out += v.string();
        break;
      case run::Type::kNumber:
        out += run::FormatNumber(v.number());
        break;
      case run::Type::kDate:
        out += FormatDate(v.date(), date_format);
        break;
      case run::Type::kLogical:
        out += v.logical() ? ".T." : ".F.";
        break;
      default:
        break;
    }
  }
  console_->ConsoleWrite(out);
}

Value DefaultHandler::NetErr(const Value* flag) {
  // The flag lives in the work areas when there are any and in neterr_ otherwise; the answer is
  // the value before any change, and a non-logical flag changes nothing.
  const bool before = work_areas_ ? work_areas_->NetErr() : neterr_;
  if (flag && flag->is_logical()) {
    if (work_areas_)
      work_areas_->set_neterr(flag->logical());
    else
      neterr_ = flag->logical();
  }
  return Value::Logical(before);
}

std::string DefaultHandler::ProcName(int level) const {
  const run::CallStack& s = run_.stack();
  // Level 0 is the innermost level; out of range gives an empty name, which ends every loop over
  // the levels.
  return level >= 0 && static_cast<size_t>(level) < s.depth()
             ? s.Level(static_cast<size_t>(level)).name
             : std::string();
}

int64_t DefaultHandler::ProcLine(int level) const {
  const run::CallStack& s = run_.stack();
  return level >= 0 && static_cast<size_t>(level) < s.depth()
             ? s.Level(static_cast<size_t>(level)).line
             : 0;
}

std::string DefaultHandler::ProcFile(int level) const {
  const run::CallStack& s = run_.stack();
  return level >= 0 && static_cast<size_t>(level) < s.depth()
             ? s.Level(static_cast<size_t>(level)).module
             : std::string();
}

std::string DefaultHandler::ResolvePath(const std::string& name) const {
  return work_areas_ ? work_areas_->ResolveName(name).os_path : name;
}

void DefaultHandler::TraceLog(std::span<const Value> values) {
  // TRACELOG's own level is 0 here, so level 1 is the one that called TraceLog.
  run::FrameGuard level(run_.stack(), "TRACELOG");
  if (!settings_.Logical(settings::kTrace)) return;
  const int64_t depth = settings_.Number(settings::kTraceStack);
  std::string out;
  // TraceStack 0 writes no header, 1 writes only the caller as "[file->name] (line)", and more
  // writes each outer level after 30 blanks.
  if (depth > 0) {
    out += "[" + ProcFile(1) + "->" + ProcName(1) + "] (" + std::to_string(ProcLine(1)) + ")";
    if (depth > 1 && !ProcName(2).empty()) {
      out += " Called from: \r\n";
      for (int n = 2; !ProcName(n).empty(); ++n)
        out += std::string(30, ' ') + ProcFile(n) + "->" + ProcName(n) + "(" +
               std::to_string(ProcLine(n)) + ")\r\n";
    } else {
      out += "\r\n";
    }
  }
  for (const Value& v : values) {
    out += "Type: ";
    out += v.TypeLetter();
    // Each value is its own line, as "Type: C >>>x<<<", with NIL spelled out.
    out += " >>>" + (v.is_nil() ? std::string("NIL") : ArgumentValueText(v)) + "<<<\r\n";
  }
  out += "\r\n";
  // The trace file name is resolved like a table name before the text is added to it.
  fs_.AppendAnew(
      ResolvePath(settings_.Text(settings::kTraceFile)),
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
}

Value DefaultHandler::LogError(const ErrorRecord& record) {
  run::FrameGuard level(run_.stack(), "LOGERROR");

  // The screen as the handler left it, before the file is touched.
  ReportInputs in;
  // Everything is gathered before the report file is opened, so the report shows the screen as the
  // handler left it.
  in.max_col = console_ ? console_->MaxCol() : 0;
  if (in.max_col > 0) {
    in.max_row = console_->MaxRow();
    const std::string cells = console_->SaveScreen();
    in.screen.reserve(cells.size() / 2);
    // The saved screen holds two bytes per cell; the first byte of each is kept.
    for (size_t i = 0; i < cells.size(); i += 2) in.screen += cells[i];
  }
  in.now = env_->Now();
  in.executable_path = env_->ExecutablePath();
  in.host_name = env_->HostName();
  in.memory_kb = env_->AvailableMemoryKb();
  in.current_directory = env_->CurrentDirectory();
  in.operating_system = env_->OperatingSystem();
  in.version = env_->Version();
  in.build_date = env_->BuildDate();
  in.compiler = env_->Compiler();
  in.blink = console_ ? console_->blink() : true;
  if (work_areas_) {
    in.current_area = work_areas_->current_number();
    // Areas without an alias are left out of the report.
    for (int n = 1; n <= kLastReportedArea; ++n) {
      tables::WorkArea* a = work_areas_->area(n);
      if (!a || a->alias().empty()) continue;
      WorkAreaInfo info;
      info.number = a->number();
      info.alias = a->alias();
      info.recno = a->recno();
      info.order = a->order_number();
      if (tables::Order* o = a->controlling_order()) info.key = o->key_text();
      in.areas.push_back(std::move(info));
    }
  }
  // Level 0 is LOGERROR, then DEFERROR, (b)ERRORSYS and the raising level, so callers start at 4.
  for (int n = 4; !ProcName(n).empty(); ++n)
    in.callers.push_back(run::Frame{ProcName(n), static_cast<int>(ProcLine(n)), ProcFile(n)});

  // A failed query raises a new error with only Default allowed; that raise re-enters DefError.
  // Default stands for 0 bytes free, and any other answer gives no value.
  auto free_space = [this]() -> std::optional<uint64_t> {
    run::FrameGuard query(run_.stack(), "DISKSPACE");
    FreeSpace space = env_->FreeDiskSpace();
    if (space.ok) return space.bytes;
    ErrorSpec details;
    details.subsystem = "BASE";
    details.gencode = 23;  // Read error
    details.subcode = 2018;
    details.operation = "DISKSPACE";
    details.oscode = space.os_code;
    details.flags = kCanDefault;
    if (errors_.Raise(details) == Action::kDefault) return 0;
    return std::nullopt;
  };
  ReportFiles files{fs_, [this](const std::string& name) { return ResolvePath(name); }};
  // The report is handed over as a callback, not built first.
  WriteReport(files, settings_.error_log_name(), settings_.error_log_append(),
              settings_.Logical(settings::kExact),
              [&] { return BuildReport(in, settings_, record, free_space); });
  return Value::Logical(false);
}

void DefaultHandler::WriteErrorOutput(std::string_view bytes) {
  if (console_)
    console_->WriteErrorOutput(bytes);
  else
    env_->WriteStandardError(bytes);
}

void DefaultHandler::ReportUnrecoverable(int code, std::string_view message, bool own_text) {
  // Memory refused is the commonest unrecoverable error: its report asks for
  // no memory for the text itself, and a step that needs memory and cannot
  // have it is passed over so that the steps after it still run.
  if (own_text) {
    // A refused allocation while the text is added to error.log is passed over, so the report to
    // error output still runs.
    try {
      AppendUnrecoverableText(
          ReportFiles{fs_, [this](const std::string& n) { return ResolvePath(n); }}, message);
    } catch (const std::bad_alloc&) {
      // As when error.log cannot be opened: nothing is added to it.
    }
  }
  // The fixed buffer sends full pieces to error output as it goes, so this part asks for no memory
  // however long the text.
  FixedText out([this](std::string_view piece) { WriteErrorOutput(piece); });
  out.Append("\r\nUnrecoverable error ");
  out.Append(code);
  out.Append(": ");
  out.Append(message);
  out.Append("\r\n");
  const run::CallStack& s = run_.stack();
  // Levels are written innermost first: "Called from DBUSEAREA(0)", then "Called from MAIN(33)".
  for (size_t n = 0; n < s.depth(); ++n) {
    out.Append("Called from ");
    PutCallPosition(s.Level(n).name, s.Level(n).line,
                    [&out](std::string_view piece) { out.Append(piece); });
    out.Append("\r\n");
  }
  // Sends the last partial piece, which nothing else would send.
  out.Flush();

  // In place of a message box of the system: the same box as the error box,
  // the title on its first line, closed by any key. It needs memory; when
  // that is refused the run ends without it (ErrorSystem::Unrecoverable).
  if (!console_ || !console_->full_screen() || NoAlert()) return;
  const std::string caption = "Unrecoverable error " + std::to_string(code);
  // The break is "\n", so a ";" in the message stays as text; the caption is the first line and
  // the single "OK" closes on any key.
  ShowBox(caption + "\n" + std::string(message), {"OK"}, '\n', true);
}

}  // namespace platform::errors
