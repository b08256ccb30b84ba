// The error report ("error.log"): its lines, built from the values the writer
// gathers, and the file handling of the writer (the replace and the append
// paths, the fall-back to "error.log", the silent give-up).
//
// Every line ends in CR LF when written; the lines here carry no line end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/environment.h"
#include "platform/errors/error_record.h"
#include "platform/run/file_system.h"
#include "platform/run/run.h"
#include "platform/settings/settings.h"

namespace platform::errors {

// What the report shows of one work area in use.
struct WorkAreaInfo {
  int number = 0;
  std::string alias;
  uint32_t recno = 0;
  std::string filter;    // empty: none
  std::string relation;  // empty: none
  int order = 0;         // the controlling order, 0 for none
  std::string key;       // its key text as given; empty for none
};

// Everything the report shows except the settings, the record and the free
// space, gathered at the moment of writing.
struct ReportInputs {
  LocalTime now;
  std::string executable_path;
  std::string host_name;
  uint64_t memory_kb = 0;
  std::string current_directory;
  std::string operating_system;
  std::string version;
  std::string build_date;
  std::string compiler;
  int current_area = 1;
  bool blink = true;
  std::vector<WorkAreaInfo> areas;  // ascending, only those in use
  int max_col = 0;                  // MAXCOL; 0 or less: no screen copy
  int max_row = 0;
  std::string screen;               // one byte per cell, row by row, when max_col > 0
  std::vector<run::Frame> callers;  // the trace after its first line: level 4 outward
};

// Physical memory reported in a 32-bit count of bytes saturates here.
inline constexpr uint64_t kMaxMemoryKb = 4194303;  // (2^32 - 1) / 1024
// The host name as the network knows it was limited to this many characters.
inline constexpr size_t kHostNameLength = 15;
// Line 9 of the report: Linux has no drive letters, so the line shows the root
// under which the "Current directory" line's path stands.
inline constexpr std::string_view kCurrentDisk = "/";
// "SET COUNT" names no setting; the line stays, with an empty value.
inline constexpr std::string_view kSetCountValue = "";

// The current directory as the report shows it: without one leading and one
// trailing "\", "/" or ":".
std::string ReportDirectory(std::string_view cwd);

struct ReportLines {
  std::vector<std::string> lines;
  bool complete = true;  // false: the free-space query failed and the report ends before line 11
};

// Builds the report. `free_space` is asked when line 11 is due; nullopt ends
// the report there.
ReportLines BuildReport(const ReportInputs& in, settings::Settings& settings,
                        const ErrorRecord& record,
                        const std::function<std::optional<uint64_t>()>& free_space);

// Where the writer's files live. `resolve` applies the file-name rules of the
// run (the lookup without regard to case included) and gives the path for the
// system.
struct ReportFiles {
  run::FileSystem& fs;
  std::function<std::string(const std::string&)> resolve;
};

// Writes the report to setting 202's file (name, append) as the writer's open,
// write and finish steps say. `exact`: the EXACT setting, which governs the
// test of the name against "error.log". `build` runs once the file is open.
// The report is written into a new file, which takes the name only when every
// write of it succeeded: a full disk leaves the old report as it was. Returns
// false when no file could be created (nothing written).
bool WriteReport(const ReportFiles& files, const std::string& name, bool append, bool exact,
                 const std::function<ReportLines()>& build);

// Appends an unrecoverable error's own text to "error.log" without a line end,
// creating the file when missing: a new file with the old content and then the
// text takes its place. Nothing happens when it cannot be made or written.
void AppendUnrecoverableText(const ReportFiles& files, std::string_view text);

}  // namespace platform::errors
