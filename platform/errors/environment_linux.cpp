// The Linux environment of the error report.
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/errors/environment.h"
#include "platform/run/file_system.h"

namespace platform::errors {

namespace {

// Each call reads the system afresh and nothing is cached; a failing call gives an empty string,
// zero, a fallback text or a FreeSpace with ok false, and never throws.
class LinuxEnvironment : public Environment {
 public:
  std::string ExecutablePath() override {
    char buf[PATH_MAX];
    // readlink does not end the text with a NUL, so the string is built from the returned length
    // n; -1 or 0 gives an empty path.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

  std::string HostName() override {
    char buf[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and one byte is held back from gethostname, so the text stays NUL-ended
    // even when a long name is cut.
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
  }

  uint64_t AvailableMemoryKb() override {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t value = 0;
    std::string unit;
    // Lines read as "Key: value kB": the key and number are taken, then getline drops the unit and
    // line end. The value is returned in kB as written, and 0 when the key or file is missing.
    while (in >> key >> value) {
      std::getline(in, unit);
      if (key == "MemAvailable:") return value;
    }
    return 0;
  }

  std::string CurrentDirectory() override {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
  }

  FreeSpace FreeDiskSpace() override {
    struct statvfs st {};
    int rc;
    // A call cut short by a signal is tried again; any other failure keeps its errno for the OS
    // code.
    do {
      rc = statvfs(".", &st);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return FreeSpace{false, 0, run::OsCodeFromErrno(errno)};
    // f_bavail counts the blocks left to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000 bytes.
    return FreeSpace{true, static_cast<uint64_t>(st.f_bavail) * st.f_frsize, 0};
  }

  std::string OperatingSystem() override {
    struct utsname u {};
    if (uname(&u) != 0) return "Linux";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
  }

  std::string Version() override { return std::string(kVersionText); }

  std::string BuildDate() override { return __DATE__ " " __TIME__; }

  std::string Compiler() override {
#if defined(__clang__)
    return "Clang " __clang_version__;
#elif defined(__GNUC__)
    return "GNU C++ " __VERSION__;
#else
    return "C++ compiler";
#endif
  }

  LocalTime Now() override {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 give year 2000, month 1.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour,        tm.tm_min,     tm.tm_sec};
  }

  void WriteStandardError(std::string_view bytes) override {
    // A partial write sends the rest next time round, and an interrupted one is repeated; any
    // other error or a zero-byte write stops quietly.
    while (!bytes.empty()) {
      ssize_t n = write(STDERR_FILENO, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
};

}  // namespace

std::unique_ptr<Environment> MakeLinuxEnvironment() { return std::make_unique<LinuxEnvironment>(); }

}  // namespace platform::errors
