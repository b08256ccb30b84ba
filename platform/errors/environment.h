// The seam between the default handler and the machine it runs on: what the
// error report says about the machine, the clock, and the raw error output
// used before the console has started.
//
// The values come raw; the report's own rules (cutting the host name to 15,
// saturating the memory count, trimming the directory) are applied by the
// report writer, so that a fake environment exercises them too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::errors {

struct LocalTime {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};

struct FreeSpace {
  bool ok = false;
  uint64_t bytes = 0;  // what the user may still fill
  int os_code = 0;     // when !ok
};

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::string ExecutablePath() = 0;    // full path, as the system gives it
  virtual std::string HostName() = 0;          // empty when unreadable
  virtual uint64_t AvailableMemoryKb() = 0;    // physical memory not in use
  virtual std::string CurrentDirectory() = 0;  // absolute
  virtual FreeSpace FreeDiskSpace() = 0;       // of the current directory's file system
  virtual std::string OperatingSystem() = 0;
  virtual std::string Version() = 0;
  virtual std::string BuildDate() = 0;  // "Mmm dd yyyy hh:mm:ss"
  virtual std::string Compiler() = 0;
  virtual LocalTime Now() = 0;
  // The process's standard error, for texts that must go out while no
  // console runs.
  virtual void WriteStandardError(std::string_view bytes) = 0;
};

// The version text of the system (the report's "Velmoran version" line).
inline constexpr std::string_view kVersionText = "Velmoran 1.0 for Linux (pricecheck)";

// The real environment: /proc/self/exe, gethostname, MemAvailable of
// /proc/meminfo, getcwd, statvfs, uname, the compiler's version macros and the
// build's date and time.
std::unique_ptr<Environment> MakeLinuxEnvironment();

}  // namespace platform::errors
