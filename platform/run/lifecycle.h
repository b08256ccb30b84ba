// The start and the stop of a run, in their fixed order, and the program's
// module: its name table, its start procedure and its line table.
//
// The steps themselves belong to the facilities; the composition of the
// program (src/main.cpp) supplies them through Program, and this file owns
// only their order and what connects them:
//
//   start: 1 module registration, 3 settings, 4 console, 5 private variables,
//          6 messages, 8 //INFO and //BUILD, 9 trace.log emptied, 10 debugger
//          attached, 11 initialisers ((_INITLINES)), 12 ERRORSYS,
//          13 table drivers, 15 the start procedure;
//   stop:  1 a stop under way returns at once, 3 debugger told, 4 work areas
//          closed, 5 values released, 6 console released, 7 settings released,
//          8 the exit code.
// An unrecoverable error skips the normal stop: the console is released and
// the exit code is 1; memory refused anywhere in the run is one (kNoMemory).
// A fatal signal or an uncaught failure writes "Abnormal program
// termination" and ends with 3.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/run/run.h"

namespace platform::run {

// Marks of a name table entry.
inline constexpr unsigned kPublic = 1;
inline constexpr unsigned kStatic = 2;
inline constexpr unsigned kStartProcedure = 4;
inline constexpr unsigned kDefined = 8;
inline constexpr unsigned kInitialiser = 16;

struct NameEntry {
  const char* name;
  unsigned marks;
};

inline constexpr int kCodeVersion = 10;

// The unrecoverable error of memory exhaustion.
inline constexpr int kNoMemory = 9006;

struct Module {
  std::string name;
  int version = kCodeVersion;
  std::span<const NameEntry> names;
  // The procedures behind the entries marked start procedure and initialiser.
  std::function<void(std::span<const Value>)> start_procedure;
  std::function<Value()> initialiser;
};

// The system-wide list of modules and table of public names.
class Modules {
 public:
  // Returns 0, or 9000 when the module's code version is not 10.
  int Register(const Module& module, bool start_under_way = false);
  bool IsRegistered(std::string_view name) const;
  // The first entry over all modules marked start procedure and not static.
  const Module* start_module() const { return start_module_; }
  const std::string& start_name() const { return start_name_; }
  const std::vector<const Module*>& modules() const { return modules_; }

 private:
  std::vector<const Module*> modules_;
  std::vector<std::string> names_;
  const Module* start_module_ = nullptr;
  std::string start_name_;
};

// The steps the start and the stop call, supplied by the program.
class Program {
 public:
  virtual ~Program() = default;
  virtual void InitSettings() = 0;          // start 3
  virtual void StartConsole() = 0;          // start 4
  virtual void InfoAndBuild() = 0;          // start 8
  virtual void EmptyTraceLog() = 0;         // start 9
  virtual void AttachDebugger() = 0;        // start 10
  virtual void TakeLineTable(const Value& lines) = 0;  // start 11, the debugger's table
  virtual void ErrorSys() = 0;              // start 12
  virtual bool RegisterDrivers() = 0;       // start 13
  virtual void DebuggerEnd() = 0;           // stop 3
  virtual void CloseWorkAreas() = 0;        // stop 4
  virtual void ReleaseConsole() = 0;        // stop 6 (also after an unrecoverable error)
  virtual void ReleaseSettings() = 0;       // stop 7
  // Reports an unrecoverable error of the start itself (9004, 9013), or of
  // memory refused during the run (kNoMemory).
  [[noreturn]] virtual void Unrecoverable(int code) = 0;
};

// Runs the whole life of a run: start, the start procedure, stop. Returns the
// exit code.
int RunProgram(Run& run, Modules& modules, Program& program);

// The normal stop (also reachable on its own for tests).
int NormalStop(Run& run, Program& program);

// Installs the handlers that turn a fatal signal into the abnormal termination
// (exit code 3). `restore` runs first and must be async-signal-safe (it puts
// the terminal back). The handlers run on the alternate stack when one is set.
void InstallAbnormalTermination(void (*restore)());

// An alternate stack for the fatal signal handlers of the thread that makes
// it, for as long as it lives: a stack that may grow no further (ulimit -s)
// faults with no room left on it for a handler, and without this the process
// would be killed with the terminal left in the run's modes. Its memory is
// mapped, not allocated: refused (ulimit -v), the handlers run on the
// thread's own stack, and nothing is thrown, for so early in the run even
// throwing may find no memory. Make it after InstallAbnormalTermination.
class SignalStack {
 public:
  SignalStack();
  ~SignalStack();
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  void* memory_ = nullptr;
  size_t bytes_ = 0;
  bool set_ = false;
};
// The abnormal termination itself, for an uncaught C++ failure.
[[noreturn]] void AbnormalTermination();

// Ignores SIGPIPE for the whole run: a write to a closed pipe (the error
// output, most often) fails and is dropped, and the run goes on.
void IgnoreBrokenPipes();

// Ignores SIGXFSZ for the whole run: a write past the file-size limit
// (ulimit -f) fails with EFBIG instead of killing the process, so that it
// gives the write error of that file, and a report cut at the limit still
// lets the run end with its code and the terminal put back.
void IgnoreFileSizeLimit();

}  // namespace platform::run
