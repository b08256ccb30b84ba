// An Environment for tests: fixed machine values, a free-space query that can
// be made to fail, and the raw error output kept in a string.
#pragma once

#include <string>

#include "platform/errors/environment.h"

namespace platform::errors::testing {

class FakeEnvironment : public Environment {
 public:
  std::string ExecutablePath() override { return executable_path; }
  std::string HostName() override { return host_name; }
  uint64_t AvailableMemoryKb() override { return memory_kb; }
  std::string CurrentDirectory() override { return current_directory; }
  FreeSpace FreeDiskSpace() override { return free_space; }
  std::string OperatingSystem() override { return operating_system; }
  std::string Version() override { return version; }
  std::string BuildDate() override { return build_date; }
  std::string Compiler() override { return compiler; }
  LocalTime Now() override { return now; }
  void WriteStandardError(std::string_view bytes) override { standard_error += bytes; }

  std::string executable_path = "/opt/check/pricecheck";
  std::string host_name = "shop";
  uint64_t memory_kb = 1000;
  std::string current_directory = "/home/shop";
  FreeSpace free_space{true, 5000, 0};
  std::string operating_system = "Linux 6.1.0 x86_64";
  std::string version = "Velmoran 1.0";
  std::string build_date = "Mar  1 2024 10:11:12";
  std::string compiler = "GNU C++ 12.2.0";
  LocalTime now{2024, 3, 7, 9, 5, 1};
  std::string standard_error;
};

}  // namespace platform::errors::testing
