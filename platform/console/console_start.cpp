// The console start with the real devices: the switches STDERR and GT, the
// controlling terminal, the tone through ALSA.
#include <algorithm>
#include <limits>
#include <utility>

#include "platform/console/console.h"
#include "platform/console/terminal.h"

namespace platform::console {
namespace {

// The GT switch's driver name: "gt" in front is passed over.
bool NamesNullDriver(std::string name) {
  name = run::UpperAscii(name);
  if (name.size() > 2 && name.compare(0, 2, "GT") == 0) name.erase(0, 2);
  return name == "NUL" || name == "NULL";
}

}  // namespace

std::unique_ptr<Console> Console::Start(run::Run& run, settings::Settings& settings,
                                        errors::ErrorSystem& errors,
                                        std::function<bool(int fd)> is_table) {
  const run::Switches& switches = run.switches();
  int fd = 2;
  if (switches.Has("STDERR")) {
    const int64_t n = switches.Number("STDERR");
    fd = n == 0 ? 1 : n > 0 ? static_cast<int>(std::min<int64_t>(n, std::numeric_limits<int>::max())) : 2;
  }
  ConsoleDevices devices;
  devices.error_output = MakeFdOutput(fd, std::move(is_table));
  bool nowhere = false;
  if (!devices.error_output) {
    devices.error_output = MakeNowhereOutput();
    nowhere = true;
  }
  if (!NamesNullDriver(switches.Find("GT").value_or(""))) {
    TerminalOpen open = OpenPosixTerminal();
    if (open.terminal) {
      devices.terminal = std::move(open.terminal);
      devices.speaker = MakeAlsaSpeaker();
      devices.error_output_on_terminal = !nowhere && IsControllingTerminal(fd);
    } else {
      devices.start_failure = open.failure;
    }
  }
  return std::make_unique<Console>(run, settings, errors, std::move(devices));
}

}  // namespace platform::console
