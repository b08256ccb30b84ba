// The default error handler: ERRORSYS installs it, DEFERROR answers every
// error record, ALERT shows the error box, LOGERROR writes the error report
// "error.log", and the unrecoverable-error reporter tells the user about the
// failures the launch itself cannot survive.
//
// Call levels: the installed block runs as "(b)ERRORSYS" and calls DEFERROR,
// which runs as "DEFERROR"; ALERT, LOGERROR and TRACELOG open levels of their
// own. All of them are platform operations: line 0, no module name.
//
// A quit requested while the handler runs (the cancel key in the box, a
// failure of the handler itself) ends the handler at once: it writes nothing
// more and lets the launch answer break.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/errors/environment.h"
#include "platform/errors/error_record.h"
#include "platform/errors/error_text.h"  // ERRORMESSAGE, ARGUMENTS and the other texts
#include "platform/run/file_system.h"
#include "platform/run/run.h"
#include "platform/run/value.h"

namespace platform::console {
class Console;
}
namespace platform::settings {
class Settings;
}
namespace platform::tables {
class WorkAreas;
}

namespace platform::errors {

class DefaultHandler {
 public:
  // `console` and `work_areas` may be null until they exist (set them later);
  // `environment` null takes the Linux one. Installs the unrecoverable-error
  // reporter in `errors` at once, so that failures of the start are reported.
  DefaultHandler(run::Run& run, settings::Settings& settings, ErrorSystem& errors,
                 console::Console* console, tables::WorkAreas* work_areas, run::FileSystem& fs,
                 std::unique_ptr<Environment> environment = nullptr);
  ~DefaultHandler();  // removes the reporter
  DefaultHandler(const DefaultHandler&) = delete;
  DefaultHandler& operator=(const DefaultHandler&) = delete;

  // The console once it has started (null again once it is released).
  void set_console(console::Console* console) { console_ = console; }
  void set_work_areas(tables::WorkAreas* work_areas) { work_areas_ = work_areas; }

  // ERRORSYS: installs the handler block through ERRORBLOCK.
  void ErrorSys();
  // DEFERROR: true (retry), false (default; also the quit path's answer), or 0
  // (the zero divisor's substitute).
  Value DefError(const std::shared_ptr<ErrorRecord>& record);
  // ALERT (message, buttons): the chosen button's position, 0 for Esc, NIL
  // under //NOALERT or without arguments.
  Value Alert(std::span<const Value> args);
  // QOUT: CR LF, then the values separated by one blank, on the console while
  // CONSOLE is on.
  void QOut(std::span<const Value> values);
  // NETERR ([flag]): the flag before the call; a logical sets it.
  Value NetErr(const Value* flag = nullptr);
  // PROCNAME/PROCLINE/PROCFILE (n): the level n steps out from the caller
  // (0: the caller, the innermost level); "" and 0 beyond the outermost.
  std::string ProcName(int level) const;
  int64_t ProcLine(int level) const;
  std::string ProcFile(int level) const;
  // TRACELOG (values): appends a trace entry to TRACEFILE while TRACE is on.
  void TraceLog(std::span<const Value> values);
  // LOGERROR (record): writes the error report; always false.
  Value LogError(const ErrorRecord& record);
  // The unrecoverable-error reporter (installed by the constructor): the
  // caller's own text appended to error.log, the title, message and "Called
  // from" lines on the error output, then a box with one "OK" button on the
  // terminal (not under //NOALERT, the null console or before the console
  // started). The run is ended by ErrorSystem::Unrecoverable afterwards.
  void ReportUnrecoverable(int code, std::string_view message, bool own_text);

 private:
  // The box on the console, or the line form where no box fits. With
  // `any_key_closes` every key closes it (the unrecoverable error's box).
  int ShowBox(const std::string& text, const std::vector<std::string>& buttons, char line_break,
              bool any_key_closes);
  int LineForm(const std::string& text, const std::vector<std::string>& buttons);
  bool NoAlert();
  std::string ResolvePath(const std::string& name) const;
  void WriteErrorOutput(std::string_view bytes);

  run::Run& run_;
  settings::Settings& settings_;
  ErrorSystem& errors_;
  console::Console* console_;
  tables::WorkAreas* work_areas_;
  run::FileSystem& fs_;
  std::unique_ptr<Environment> env_;
  std::optional<bool> noalert_;  // looked up at the first ALERT of the run
  bool neterr_ = false;          // used only while no work areas are set
};

}  // namespace platform::errors
