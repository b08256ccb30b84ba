/*
 * Turns the values gathered at the moment of an error into the lines of the error report, then
 * writes them to disk. BuildReport emits a fixed head, one line per entry of the settings table, a
 * block per work area in use, the error record with its trace, and a copy of the screen when one
 * exists. It stops early when the free-space query fails. WriteReport creates the file before it
 * calls the builder, writes each line with CR LF through LineWriter, and on the append path copies
 * the older reports after the new one into a temporary file that then takes the old name.
 * AppendUnrecoverableText is a separate single append to a fixed name.
 */
#include "platform/errors/report.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/errors/error_text.h"

namespace platform::errors {

namespace {

using settings::Id;

// What a settings line shows besides a plain setting.
enum Source : int {
  // The switch in BuildReport handles these negative values itself; any other source value is
  // handed to Settings::Set as a setting id.
  kBlinkFlag = -1,
  kCenturyFlag = -2,
  kCount = -3,
  kEolCode = -4,
  kErrorLogPair = -5,
};

// One line of the settings section: its label, where its value comes from, and how a logical value
// is spelled.
struct SettingLine {
  const char* label;
  int source;   // a setting id, or a Source
  bool on_off;  // logicals as ON/OFF (else .T./.F.)
};

// Table order is line order: each of the 70 entries becomes one of the 70 lines after the
// Environmental Information banner.
constexpr std::array<SettingLine, 70> kSettingLines = {{
    {"SET ALTERNATE......: ", settings::kAlternate, true},
    {"SET ALTFILE........: ", settings::kAltFile, false},
    {"SET AUTOPEN........: ", settings::kAutOpen, true},
    {"SET AUTORDER.......: ", settings::kAutOrder, false},
    {"SET AUTOSHARE......: ", settings::kAutoShare, false},
    {"SET BACKGROUNDTASKS: ", settings::kBackgroundTasks, true},
    {"SET BACKGROUNDTICK.: ", settings::kBackgroundTick, true},
    {"SET BELL...........: ", settings::kBell, true},
    {"SET BLINK..........: ", kBlinkFlag, false},
    {"SET CANCEL.........: ", settings::kCancel, true},
    {"SET CENTURY........: ", kCenturyFlag, true},
    {"SET COLOR..........: ", settings::kColor, false},
    {"SET CONFIRM........: ", settings::kConfirm, true},
    {"SET CONSOLE........: ", settings::kConsole, true},
    {"SET COUNT..........: ", kCount, false},
    {"SET CURSOR.........: ", settings::kCursor, false},
    {"SET DATE FORMAT....: ", settings::kDateFormat, false},
    {"SET DBFLOCKSCHEME..: ", settings::kDbfLockScheme, false},
    {"SET DEBUG..........: ", settings::kDebug, true},
    {"SET DECIMALS.......: ", settings::kDecimals, false},
    {"SET DEFAULT........: ", settings::kDefault, false},
    {"SET DEFEXTENSIONS..: ", settings::kDefExtensions, true},
    {"SET DELETED........: ", settings::kDeleted, true},
    {"SET DELIMCHARS.....: ", settings::kDelimChars, false},
    {"SET DELIMETERS.....: ", settings::kDelimiters, true},
    {"SET DEVICE.........: ", settings::kDevice, false},
    {"SET DIRCASE........: ", settings::kDirCase, false},
    {"SET DIRSEPARATOR...: ", settings::kDirSeparator, false},
    {"SET EOL............: ", kEolCode, false},
    {"SET EPOCH..........: ", settings::kEpoch, false},
    {"SET ERRORLOG.......: ", kErrorLogPair, false},
    {"SET ERRORLOOP......: ", settings::kErrorLoop, false},
    {"SET ESCAPE.........: ", settings::kEscape, true},
    {"SET EVENTMASK......: ", settings::kEventMask, false},
    {"SET EXACT..........: ", settings::kExact, true},
    {"SET EXCLUSIVE......: ", settings::kExclusive, true},
    {"SET EXIT...........: ", settings::kExit, true},
    {"SET EXTRA..........: ", settings::kExtra, true},
    {"SET EXTRAFILE......: ", settings::kExtraFile, false},
    {"SET FILECASE.......: ", settings::kFileCase, false},
    {"SET FIXED..........: ", settings::kFixed, true},
    {"SET FORCEOPT.......: ", settings::kForceOpt, true},
    {"SET HARDCOMMIT.....: ", settings::kHardCommit, true},
    {"SET IDLEREPEAT.....: ", settings::kIdleRepeat, true},
    {"SET INSERT.........: ", settings::kInsert, true},
    {"SET INTENSITY......: ", settings::kIntensity, true},
    {"SET LANGUAGE.......: ", settings::kLanguage, false},
    {"SET MARGIN.........: ", settings::kMargin, false},
    {"SET MBLOCKSIZE.....: ", settings::kMBlockSize, false},
    {"SET MCENTER........: ", settings::kMCenter, true},
    {"SET MESSAGE........: ", settings::kMessage, false},
    {"SET MFILEEXT.......: ", settings::kMFileExt, false},
    {"SET OPTIMIZE.......: ", settings::kOptimize, true},
    {"SET OUTPUTSAFETY...: ", settings::kOutputSafety, true},
    {"SET PATH...........: ", settings::kPath, false},
    {"SET PRINTER........: ", settings::kPrinter, true},
    {"SET PRINTERJOB.....: ", settings::kPrinterJob, false},
    {"SET PRINTFILE......: ", settings::kPrintFile, false},
    {"SET SCOREBOARD.....: ", settings::kScoreboard, true},
    {"SET SCROLLBREAK....: ", settings::kScrollBreak, true},
    {"SET SOFTSEEK.......: ", settings::kSoftSeek, true},
    {"SET STRICTREAD.....: ", settings::kStrictRead, true},
    {"SET TRACE..........: ", settings::kTrace, true},
    {"SET TRACEFILE......: ", settings::kTraceFile, false},
    {"SET TRACESTACK.....: ", settings::kTraceStack, false},
    {"SET TRIMFILENAME...: ", settings::kTrimFileName, false},
    {"SET TYPEAHEAD......: ", settings::kTypeahead, false},
    {"SET UNIQUE.........: ", settings::kUnique, true},
    {"SET VIDEOMODE......: ", settings::kVideoMode, false},
    {"SET WRAP...........: ", settings::kWrap, true},
}};

std::string Number(int64_t n) { return std::to_string(n); }

// Zero-pads the time fields to two digits, so 5 gives "05"; the 16-byte buffer holds any int.
std::string TwoDigits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// Separators of both path styles plus the drive colon, as ReportDirectory trims them.
bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// "error.log" compared with the plain equals operator: with EXACT off a name
// that begins with it counts as equal; with EXACT on trailing blanks are
// ignored.
bool IsErrorLogName(const std::string& name, bool exact) {
  // Only ASCII letters are lowered, so "ERROR.LOG" matches as well as "error.log".
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  constexpr std::string_view kName = "error.log";
  // EXACT off is a prefix test, so "error.log.old" counts as the name, and WriteReport then skips
  // its fall-back.
  if (!exact) return lower.compare(0, kName.size(), kName) == 0;
  // EXACT on drops trailing blanks before comparing whole strings, so "ERROR.LOG  " matches; an
  // all-blank name becomes empty.
  size_t end = lower.find_last_not_of(' ');
  return lower.substr(0, end == std::string::npos ? 0 : end + 1) == kName;
}

// Writes lines one after another at a running offset and keeps a sticky failure flag, which
// WriteReport checks before it puts the file under its name.
class LineWriter {
 public:
  explicit LineWriter(run::File& file) : file_(file) {}
  void Write(const std::string& line) {
    // Each line gets CR LF on disk; the report lines themselves carry no line end.
    std::string bytes = line + "\r\n";
    Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // Once one write has failed or stopped short, nothing more is written.
  void Write(std::span<const uint8_t> bytes) {
    if (!ok_) return;
    run::IoResult r = file_.WriteAt(offset_, bytes);
    // The offset advances by the bytes actually written even when a write falls short, and ok_
    // records whether every requested byte went out.
    offset_ += r.bytes;
    ok_ = r.ok(bytes.size());
  }
  uint64_t offset() const { return offset_; }
  // Whether every write so far wrote all its bytes.
  bool ok() const { return ok_; }

 private:
  run::File& file_;
  uint64_t offset_ = 0;
  bool ok_ = true;
};

}  // namespace

std::string ReportDirectory(std::string_view cwd) {
  // Only one separator comes off each end, so "//srv/" gives "/srv". For "/", the first step
  // already leaves it empty, so the result is "".
  if (!cwd.empty() && IsSeparator(cwd.front())) cwd.remove_prefix(1);
  if (!cwd.empty() && IsSeparator(cwd.back())) cwd.remove_suffix(1);
  return std::string(cwd);
}

ReportLines BuildReport(const ReportInputs& in, settings::Settings& settings,
                        const ErrorRecord& record,
                        const std::function<std::optional<uint64_t>()>& free_space) {
  ReportLines out;
  std::vector<std::string>& l = out.lines;
  // Read once; used for the date line and for every value formatted below.
  const std::string date_format = settings.Text(settings::kDateFormat);

  l.push_back(Banner(" Velmoran Error Log ", 79, '-'));
  l.push_back("");
  l.push_back("Date...............: " +
              FormatDate(run::DateFromYmd(in.now.year, in.now.month, in.now.day), date_format));
  l.push_back("Time...............: " + TwoDigits(in.now.hour) + ":" + TwoDigits(in.now.minute) +
              ":" + TwoDigits(in.now.second));
  l.push_back("");
  l.push_back("Application name...: " + in.executable_path.substr(0, 255));
  // Clipped to kHostNameLength, so a 23-character host name keeps its first 15 characters.
  l.push_back("Workstation name...: " + in.host_name.substr(0, kHostNameLength));
  // Saturates at kMaxMemoryKb: 16777216 KB is reported as 4194303.
  l.push_back("Available memory...: " +
              Number(static_cast<int64_t>(std::min(in.memory_kb, kMaxMemoryKb))));
  l.push_back("Current disk.......: " + std::string(kCurrentDisk));
  l.push_back("Current directory..: " + ReportDirectory(in.current_directory));
  // The query runs only after the first ten lines exist. On failure those ten lines are returned
  // with complete cleared and nothing after them.
  std::optional<uint64_t> free = free_space();
  if (!free) {
    out.complete = false;
    return out;
  }
  l.push_back("Free disk space....: " + std::to_string(*free));
  l.push_back("");
  l.push_back("Operating system...: " + in.operating_system);
  l.push_back("Velmoran version...: " + in.version);
  l.push_back("Velmoran built on..: " + in.build_date);
  l.push_back("C/C++ compiler.....: " + in.compiler);
  l.push_back("Multi Threading....: NO");
  l.push_back("VM Optimization....: 2");
  l.push_back("");
  // The number follows the colon directly on this line.
  l.push_back("Current Area ......:" + Number(in.current_area));
  l.push_back("");
  l.push_back(Banner(" Environmental Information ", 79, '-'));
  l.push_back("");

  // Each entry yields exactly one line, even when its value is empty, so the section length stays
  // fixed.
  for (const SettingLine& s : kSettingLines) {
    std::string value;
    switch (s.source) {
      case kBlinkFlag:
        value = ValueText(run::Value::Logical(in.blink), s.on_off, date_format);
        break;
      case kCenturyFlag:
        value = ValueText(run::Value::Logical(settings.century()), s.on_off, date_format);
        break;
      case kCount:
        value = kSetCountValue;
        break;
      case kEolCode: {
        std::string eol = settings.Text(settings::kEol);
        // Shows the unsigned value of the first byte of the EOL text, or 0 when the text is empty.
        value = Number(eol.empty() ? 0 : static_cast<unsigned char>(eol[0]));
        break;
      }
      case kErrorLogPair:
        // With no error-log name the value stays empty. Otherwise the name and the append flag are
        // joined by a comma, and the flag is always spelled .T./.F.
        if (!settings.error_log_name().empty())
          value = ValueText(run::Value::String(settings.error_log_name()), false, date_format) +
                  "," +
                  ValueText(run::Value::Logical(settings.error_log_append()), false, date_format);
        break;
      default:
        // A plain setting: its current value, formatted with the entry's ON/OFF choice and the
        // date format.
        value = ValueText(settings.Set(s.source), s.on_off, date_format);
        break;
    }
    l.push_back(s.label + value);
  }
  l.push_back("");

  // A positive MAXCOL means a screen is present. It decides whether later headings are banners and
  // whether the dump is added.
  const bool screen = in.max_col > 0;
  // Without a screen the heading is the plain text with one trailing blank instead of a banner.
  l.push_back(screen ? Banner("Detailed Work Area Items", in.max_col, '-')
                     : std::string("Detailed Work Area Items "));
  l.push_back("");
  for (const WorkAreaInfo& a : in.areas) {
    l.push_back("Work Area No ......: " + Number(a.number));
    l.push_back("Alias .............: " + a.alias);
    l.push_back("Current Recno .....: " + Number(a.recno));
    l.push_back("Current Filter ....: " + a.filter);
    l.push_back("Relation Exp. .....: " + a.relation);
    l.push_back("Index Order .......: " + Number(a.order));
    // The key is shown in upper case, so "c030" becomes "C030".
    l.push_back("Active Key ........: " + run::UpperAscii(a.key));
    l.push_back("");
  }
  l.push_back("");
  constexpr std::string_view kErrorBanner = " Internal Error Handling Information  ";
  l.push_back(screen ? Banner(kErrorBanner, in.max_col, '-') : std::string(kErrorBanner));
  l.push_back("");
  l.push_back("Subsystem Call ....: " + record.subsystem);
  l.push_back("System Code .......: " + Number(record.subcode));
  l.push_back(std::string("Default Status ....: ") + (record.can_default() ? ".T." : ".F."));
  l.push_back("Description .......: " + record.description);
  l.push_back("Operation .........: " + record.operation);
  l.push_back("Arguments .........: " + ArgumentsText(record.args));
  l.push_back("Involved File .....: " + record.filename);
  l.push_back("Dos Error Code ....: " + Number(record.oscode));
  l.push_back("");
  l.push_back(" Trace Through:");
  l.push_back("----------------");
  // The first trace line comes from the record itself, then one line per caller in the order
  // given.
  l.push_back(TraceLine(record.procname, record.procline, record.modulename));
  for (const run::Frame& f : in.callers) l.push_back(TraceLine(f.name, f.line, f.module));
  l.push_back("");
  l.push_back("");

  // With no screen, the report ends with this notice instead of the dump.
  if (!screen) {
    l.push_back(" Video Screen Dump not available");
    return out;
  }
  // Cells per row is MAXCOL + 1, and rows run from 0 to MAXROW inclusive: MAXCOL 79 and MAXROW 24
  // make 25 rows of 80 bytes.
  const size_t width = static_cast<size_t>(in.max_col) + 1;
  l.push_back(Banner(" Video Screen Dump ", in.max_col, '#'));
  l.push_back("");
  // The top and bottom border, two characters wider than a row.
  const std::string frame = "+" + std::string(width, '-') + "+";
  l.push_back(frame);
  for (int row = 0; row <= in.max_row; ++row) {
    // Row r starts at byte r*width of the row-by-row copy; on an 80-wide screen, row 10 starts at
    // byte 800. A row cut short is padded with blanks to the full width.
    std::string cells = in.screen.substr(static_cast<size_t>(row) * width, width);
    cells.resize(width, ' ');
    l.push_back("|" + cells + "|");
  }
  l.push_back(frame);
  l.push_back("");
  l.push_back("");
  return out;
}

// The output file is created before any line is built, so build() never runs when no file can be
// made. Returns true once a file existed, whether or not the report reached the name.
bool WriteReport(const ReportFiles& files, const std::string& name, bool append, bool exact,
                 const std::function<ReportLines()>& build) {
  run::FileSystem& fs = files.fs;
  const std::string path = files.resolve(name);
  std::unique_ptr<run::NewFile> out;
  std::unique_ptr<run::File> old;
  std::string temp_path;
  bool to_temp = false;

  // Only a regular file has earlier reports to keep; anything else in its
  // place is left to CreateAnew, which refuses it.
  if (!append || !fs.IsRegularFile(path)) {
    // Replace path: the new file stays off the name until PutUnderName, so the old report stays
    // visible while the new one is written.
    fs.CreateAnew(path, run::Share::kExclusive, &out);
  } else {
    // Append path: the new report goes to the temporary name, and the old report is opened for
    // reading so it can be copied in after the new one.
    temp_path = files.resolve("_error.log");
    // to_temp is set only when the temporary file exists. If the later Open fails, old stays null,
    // the copy and rename are skipped, and the report stays under the temporary name.
    if (fs.CreateAnew(temp_path, run::Share::kExclusive, &out) == run::kOsOk) to_temp = true;
    fs.Open(path, run::Access::kReadOnly, run::Share::kShared, &old);
  }
  // When nothing could be created and the name is not error.log under the EXACT rule, a fresh
  // error.log is tried. This replaces rather than appends, so to_temp is cleared.
  if (!out && !IsErrorLogName(name, exact)) {
    fs.CreateAnew(files.resolve("error.log"), run::Share::kExclusive, &out);
    to_temp = false;
  }
  if (!out) return false;

  LineWriter writer(*out);
  // build runs only here, after a file exists.
  for (const std::string& line : build().lines) writer.Write(line);

  if (to_temp && old) {
    // The earlier reports follow the new one unchanged.
    int code = 0;
    const uint64_t length = old->Size(&code);
    uint64_t copied = 0;
    // The old report is copied in 10-byte pieces, so 27 bytes go as 10, 10 and 7. A zero-byte read
    // or a failed write ends the copy.
    std::array<uint8_t, 10> piece{};
    while (copied < length && writer.ok()) {
      run::IoResult r = old->ReadAt(copied, piece);
      if (r.bytes == 0) break;
      writer.Write(std::span<const uint8_t>(piece.data(), r.bytes));
      copied += r.bytes;
    }
  }
  // A report that could not be written whole never takes the place of the
  // old one: the name keeps what it had.
  if (!writer.ok() || out->PutUnderName() != run::kOsOk) return true;
  if (to_temp && old) {
    // Both handles are dropped before the delete and the rename, so neither file is open while its
    // name changes.
    old.reset();
    out.reset();
    fs.Delete(path);
    fs.Rename(temp_path, path);
  }
  return true;
}

// Always uses the fixed name error.log, not the setting's name. The result of AppendAnew is
// ignored, so a failure passes silently.
void AppendUnrecoverableText(const ReportFiles& files, std::string_view text) {
  files.fs.AppendAnew(
      files.resolve("error.log"),
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace platform::errors
