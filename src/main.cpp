// The program: builds the facilities of the run once, hands them to one
// another and runs the start, the check procedure and the stop in their order.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/debugger/debugger.h"
#include "platform/errors/environment.h"
#include "platform/errors/error_record.h"
#include "platform/errors/errors.h"
#include "platform/index/index.h"
#include "platform/run/file_system.h"
#include "platform/run/lifecycle.h"
#include "platform/run/run.h"
#include "platform/settings/settings.h"
#include "platform/tables/tables.h"
#include "src/check.h"
#include "src/description_forecast.h"
#include "src/platform_operations.h"

namespace check {
namespace {

namespace run = platform::run;
namespace debugger = platform::console::debugger;

// The swap still free, in KB, from /proc/meminfo; 0 when absent.
uint64_t SwapFreeKb() {
  std::ifstream in("/proc/meminfo");
  std::string name, unit;
  uint64_t value = 0;
  while (in >> name >> value) {
    std::getline(in, unit);
    if (name == "SwapFree:") return value;
  }
  return 0;
}

// The memory counts the system reports in 32-bit byte counts saturate at
// 4,194,303 KB.
uint64_t Saturated(uint64_t kb) { return kb > 4194303 ? 4194303 : kb; }

class Program : public run::Program {
 public:
  Program(run::Run& run, run::Modules& modules)
      : run_(run), modules_(modules), errors_(run), fs_(run::MakePosixFileSystem()) {}

  void Main(std::span<const Value> args) { check_->Main(args); }

  void InitSettings() override {
    settings_ = std::make_unique<platform::settings::Settings>(errors_,
                                                               modules_.IsRegistered("__DBGENTRY"));
    areas_ = std::make_unique<platform::tables::WorkAreas>(run_, *settings_, errors_, *fs_);
    GuardTables();
    handler_ = std::make_unique<platform::errors::DefaultHandler>(run_, *settings_, errors_,
                                                                  nullptr, areas_.get(), *fs_);
  }

  void StartConsole() override {
    console_ = platform::console::Console::Start(run_, *settings_, errors_,
                                                 [this](int fd) { return fs_->IsGuarded(fd); });
    handler_->set_console(console_.get());
    // The standard error inherited open on a table, or on a regular file open
    // for reading and writing, which may be a table under another identity
    // (the error output's copy of either refuses every write already):
    // nothing else written to the number, the abnormal termination's text
    // either, reaches that file.
    if (constexpr int kStandardError = 2;
        fs_->IsGuarded(kStandardError) || run::IsReadWriteRegularFile(kStandardError))
      run::PutNullOn(kStandardError);
    console_->EndRunIfStartFailed();  // reported on the error output STDERR chose
    indexes_ = std::make_unique<platform::index::Indexes>(run_, *settings_, errors_, *areas_);
    forecast_ = std::make_unique<DescriptionForecast>(*areas_);
    indexes_->SetSeekForecast(forecast_.get());
    ops_ = std::make_unique<PlatformOperations>(*settings_, *console_, *areas_, *indexes_);
    check_ = std::make_unique<Check>(run_, errors_, *ops_);
  }

  void InfoAndBuild() override {
    std::unique_ptr<platform::errors::Environment> env = platform::errors::MakeLinuxEnvironment();
    if (run_.switches().Has("INFO")) {
      // Physical memory from the environment; the swap still free adds to it
      // for the virtual memory.
      const uint64_t physical = env->AvailableMemoryKb();
      char memory[256];
      std::snprintf(memory, sizeof memory,
                    "DS avail=%luKB  OS avail=%luKB  EMM avail=%luKB  MemStat:%s  MT:%s  Opt:%i",
                    static_cast<unsigned long>(Saturated(physical)),
                    static_cast<unsigned long>(Saturated(physical + SwapFreeKb())), 0UL, "Off",
                    "Off", 2);
      std::string text = env->Version() + "\r\n" + env->OperatingSystem() + "\r\n" +
                         env->Compiler() + "\r\n" + memory + "\r\n";
      console_->WriteErrorOutput(text);
    }
    if (run_.switches().Has("BUILD")) {
      std::string text = "Velmoran build report\r\n";
      text += "Version: " + env->Version() + "\r\n";
      text += "Code version: " + std::to_string(run::kCodeVersion) + "\r\n";
      text += "Build tools: " + env->Compiler() + "\r\n";
      text += "Platform: " + env->OperatingSystem() + "\r\n";
      text += "Built on: " + env->BuildDate() + "\r\n";
      text += "Change log: first release for Linux terminals\r\n";
      text += "Options: multiple threads: No; debugger: Yes; terminfo: Yes; ALSA tone: Yes\r\n";
      console_->WriteErrorOutput(text);
    }
  }

  // A missing file, a directory, a link or a file that may not be written
  // is left as it is.
  void EmptyTraceLog() override { fs_->EmptyExisting(areas_->ResolveName("trace.log").os_path); }

  void AttachDebugger() override {
    std::vector<debugger::SourceLine> listing;
    for (const Statement& s : Statements()) listing.push_back({s.line, s.text});
    debugger_ = std::make_unique<debugger::Debugger>(run_, *console_, std::move(listing),
                                                     [this] { return WorkAreaView(); });
    debugger_->Attach();
  }

  void TakeLineTable(const Value& lines) override {
    if (debugger_) debugger_->TakeLineTable(lines);
  }

  void ErrorSys() override { handler_->ErrorSys(); }
  bool RegisterDrivers() override { return true; }

  void DebuggerEnd() override {
    if (run::DebugHook* hook = run_.debug_hook()) hook->OnEnd();
  }
  void CloseWorkAreas() override {
    if (areas_) areas_->CloseAll();
  }
  void ReleaseConsole() override {
    if (!console_) return;
    console_->Release();
    handler_->set_console(nullptr);
  }
  void ReleaseSettings() override {
    if (settings_) settings_->Release();
  }
  [[noreturn]] void Unrecoverable(int code) override { errors_.Unrecoverable(code); }

 private:
  // MAIN's tables and their memo files, which no write of the run may reach:
  // the error output is written from the start on (//INFO first), and the
  // index is built before the price table is opened.
  void GuardTables() {
    std::vector<std::string> names;
    for (const char* table : {kItemTable, kPriceTable})
      for (const char* extension : {".dbf", ".dbt", ".fpt", ".smt"})
        names.push_back(areas_->ResolveName(std::string(table) + extension).os_path);
    fs_->Guard(std::move(names));
  }

  std::vector<debugger::WorkAreaInfo> WorkAreaView() {
    std::vector<debugger::WorkAreaInfo> out;
    for (int n = 1; n <= 600; ++n) {
      platform::tables::WorkArea* a = areas_->area(n);
      if (!a) continue;
      debugger::WorkAreaInfo info;
      info.number = n;
      info.alias = a->alias();
      info.record_number = a->recno();
      info.eof = a->eof();
      info.order = a->order_number();
      if (platform::tables::Order* o = a->controlling_order()) info.order_key = o->key_text();
      info.current = areas_->current_number() == n;
      out.push_back(std::move(info));
    }
    return out;
  }

  run::Run& run_;
  run::Modules& modules_;
  platform::errors::ErrorSystem errors_;
  std::unique_ptr<run::FileSystem> fs_;
  std::unique_ptr<platform::settings::Settings> settings_;
  std::unique_ptr<platform::tables::WorkAreas> areas_;
  std::unique_ptr<platform::errors::DefaultHandler> handler_;
  std::unique_ptr<platform::console::Console> console_;
  std::unique_ptr<DescriptionForecast> forecast_;
  std::unique_ptr<platform::index::Indexes> indexes_;
  std::unique_ptr<PlatformOperations> ops_;
  std::unique_ptr<Check> check_;
  std::unique_ptr<debugger::Debugger> debugger_;
};

}  // namespace
}  // namespace check

int main(int argc, char** argv) {
  namespace rt = platform::run;
  rt::OpenClosedStandardDescriptors();
  rt::IgnoreBrokenPipes();
  rt::IgnoreFileSizeLimit();
  // The handlers come first: under a tight address-space limit the stack's
  // memory, or the throw of its refusal, fails, and that must end as an
  // abnormal termination too.
  rt::InstallAbnormalTermination(&platform::console::RestoreTerminalNow);
  const rt::SignalStack signal_stack;
  rt::Run run{rt::Switches(std::vector<std::string>(argv + 1, argv + argc))};
  run.set_main_module(check::kModuleName);
  rt::Modules modules;
  check::Program program(run, modules);
  rt::Module module =
      check::ProgramModule([&](std::span<const rt::Value> args) { program.Main(args); });
  if (int code = modules.Register(module)) {
    std::fprintf(stderr, "\r\nUnrecoverable error %d: module %s has code version %d, not %d\r\n",
                 code, module.name.c_str(), module.version, rt::kCodeVersion);
    return 1;
  }
  try {
    return rt::RunProgram(run, modules, program);
  } catch (...) {
    rt::AbnormalTermination();
  }
}
