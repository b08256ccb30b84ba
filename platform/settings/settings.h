// The numbered global settings of a run, SET and __SETCENTURY.
//
// Every facility reads a setting by its id when it needs it; nobody keeps a
// copy. The table is filled with its start values at construction (start step
// 3). Settings 15 (COLOR) and 16 (CURSOR) are kept by the console: it installs
// a ConsoleLink so that reading and setting them goes through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/errors/error_record.h"
#include "platform/run/value.h"

namespace platform::settings {

using run::Value;

enum Id : int {
  kExact = 1, kFixed = 2, kDecimals = 3, kDateFormat = 4, kEpoch = 5, kPath = 6,
  kDefault = 7, kExclusive = 8, kSoftSeek = 9, kUnique = 10, kDeleted = 11,
  kCancel = 12, kDebug = 13, kTypeahead = 14, kColor = 15, kCursor = 16,
  kConsole = 17, kAlternate = 18, kAltFile = 19, kDevice = 20, kExtra = 21,
  kExtraFile = 22, kPrinter = 23, kPrintFile = 24, kMargin = 25, kBell = 26,
  kConfirm = 27, kEscape = 28, kInsert = 29, kExit = 30, kIntensity = 31,
  kScoreboard = 32, kDelimiters = 33, kDelimChars = 34, kWrap = 35, kMessage = 36,
  kMCenter = 37, kScrollBreak = 38, kEventMask = 39, kVideoMode = 40,
  kMBlockSize = 41, kMFileExt = 42, kStrictRead = 43, kOptimize = 44, kAutOpen = 45,
  kAutOrder = 46, kAutoShare = 47, kLanguage = 100, kIdleRepeat = 101,
  kFileCase = 102, kDirCase = 103, kDirSeparator = 104, kEofMark = 105,
  kHardCommit = 106, kForceOpt = 107, kDbfLockScheme = 108, kDefExtensions = 109,
  kEol = 110, kTrimFileName = 111, kCodePage = 112, kTransCodePage = 113,
  kBackgroundTasks = 200, kBackgroundTick = 201, kErrorLog = 202, kErrorLoop = 203,
  kBlockFlag = 204, kOutputSafety = 205, kPrinterJob = 206, kTimeFormat = 207,
  kTrace = 208, kTraceFile = 209, kTraceStack = 210, kSharedAreas = 211,
};

// How the console keeps COLOR and CURSOR.
struct ConsoleLink {
  std::function<std::string()> color_text;             // the colour table as text
  std::function<void(const std::string&)> set_colors;  // a colour string
  std::function<int()> cursor_style;
  std::function<void(int)> set_cursor_style;
  std::function<void()> reset_key_buffer;  // every SET of TYPEAHEAD with a value
};

class Settings {
 public:
  // debugger_registered: whether the name __DBGENTRY is registered (DEBUG's start).
  Settings(errors::ErrorSystem& errors, bool debugger_registered = true);
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // SET (id, [value], [extra]): args[0] is the id. A new value is taken whenever
  // two or more arguments are given (an explicit NIL included). Returns the value
  // before the call, or NIL for an id that is no setting.
  Value Set(std::span<const Value> args);
  Value Set(int id) { Value a = Value::Integer(id); return Set(std::span<const Value>(&a, 1)); }
  Value Set(int id, const Value& v) {
    Value a[2] = {Value::Integer(id), v};
    return Set(std::span<const Value>(a, 2));
  }
  // __SETCENTURY ([value]): the flag before the call.
  Value SetCentury(std::span<const Value> args);
  bool century() const { return century_; }

  // Typed reads for the facilities. Logical and Number are read on every move
  // of a work area and every seek: they are a lookup in a table by id.
  bool Logical(int id) const;
  int64_t Number(int id) const;
  std::string Text(int id) const;
  // Setting 202.
  std::string error_log_name() const { return error_log_name_; }
  bool error_log_append() const { return error_log_append_; }

  void set_console_link(ConsoleLink link) { console_ = std::move(link); }

  // Stop step 7: closes the output files and sets TYPEAHEAD to 0.
  void Release();

 private:
  // The settings' values by id.
  struct Table;

  errors::ErrorSystem& errors_;
  ConsoleLink console_;
  bool century_ = false;
  std::string error_log_name_ = "error.log";
  bool error_log_append_ = false;
  std::unique_ptr<Table> table_;
};

}  // namespace platform::settings
