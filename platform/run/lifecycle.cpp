#include "platform/run/lifecycle.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>

namespace platform::run {

int Modules::Register(const Module& module, bool start_under_way) {
  if (module.version != kCodeVersion) return 9000;
  modules_.push_back(&module);
  for (const NameEntry& e : module.names) {
    if (!(e.marks & kStatic) && !IsRegistered(e.name)) names_.emplace_back(e.name);
    if (!start_module_ && !start_under_way && (e.marks & kStartProcedure) && !(e.marks & kStatic)) {
      start_module_ = &module;
      start_name_ = e.name;
    }
  }
  return 0;
}

bool Modules::IsRegistered(std::string_view name) const {
  for (const std::string& n : names_)
    if (n == name) return true;
  return false;
}

int NormalStop(Run& run, Program& program) {
  if (run.stopping()) return run.exit_code();
  run.set_stopping();
  // There are no EXIT procedures.
  program.DebuggerEnd();
  program.CloseWorkAreas();
  run.privates().Clear();
  run.publics().Clear();
  program.ReleaseConsole();
  program.ReleaseSettings();
  return run.exit_code();
}

namespace {
// The terminal restorer for the signal handlers; set once at start.
void (*g_restore)() = nullptr;

// After an unrecoverable error. Giving the console back may need memory (the
// last screen's changes, the terminal's closing sequences); when it is
// refused the terminal is put back the way a fatal signal puts it back.
void ReleaseConsoleAtTheEnd(Program& program) {
  try {
    program.ReleaseConsole();
  } catch (const std::bad_alloc&) {
    if (g_restore) g_restore();
  }
}
}  // namespace

int RunProgram(Run& run, Modules& modules, Program& program) {
  try {
    program.InitSettings();
    program.StartConsole();
    program.InfoAndBuild();
    program.EmptyTraceLog();
    if (modules.IsRegistered("__DBGENTRY")) program.AttachDebugger();
    for (const Module* m : modules.modules())
      if (m->initialiser) program.TakeLineTable(m->initialiser());
    run.publics().Assign("GETLIST", Value::MakeArray());
    program.ErrorSys();
    if (!program.RegisterDrivers()) program.Unrecoverable(9004);
    const Module* start = modules.start_module();
    if (!start || !start->start_procedure) program.Unrecoverable(9013);
    std::vector<Value> args;
    for (const std::string& a : run.switches().ProgramArguments()) args.push_back(Value::String(a));
    start->start_procedure(args);
    return NormalStop(run, program);
  } catch (const UnrecoverableExit& e) {
    ReleaseConsoleAtTheEnd(program);
    return e.code;
  } catch (const std::bad_alloc&) {
    // Memory that the run cannot do without was refused (what it can do
    // without is given up where it is asked for): the unrecoverable error of
    // memory exhaustion.
    try {
      program.Unrecoverable(kNoMemory);
    } catch (const UnrecoverableExit& e) {
      ReleaseConsoleAtTheEnd(program);
      return e.code;
    }
    __builtin_unreachable();  // Unrecoverable ends by throwing
  }
}

namespace {
void WriteAbnormal() {
  static const char kText[] = "\r\nAbnormal program termination\r\n";
  ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)ignored;
}

extern "C" void OnFatalSignal(int) {
  if (g_restore) g_restore();
  WriteAbnormal();
  _exit(3);
}
}  // namespace

void InstallAbnormalTermination(void (*restore)()) {
  g_restore = restore;
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
  std::set_terminate([] { AbnormalTermination(); });
}

SignalStack::SignalStack() {
  // The handler puts the terminal back and writes one line: a little beyond
  // what the system asks for a signal's frame is enough.
  const long asked = sysconf(_SC_SIGSTKSZ);
  const size_t bytes = std::max<size_t>(16 * 1024, asked > 0 ? static_cast<size_t>(asked) : 0);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;  // the handlers then run on the thread's own stack
  memory_ = memory;
  bytes_ = bytes;
  stack_t ss{};
  ss.ss_sp = memory_;
  ss.ss_size = bytes_;
  set_ = sigaltstack(&ss, nullptr) == 0;
}

SignalStack::~SignalStack() {
  if (set_) {
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
  }
  if (memory_) munmap(memory_, bytes_);
}

void IgnoreBrokenPipes() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

void IgnoreFileSizeLimit() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGXFSZ, &sa, nullptr);
}

void AbnormalTermination() {
  if (g_restore) g_restore();
  WriteAbnormal();
  _exit(3);
}

}  // namespace platform::run
