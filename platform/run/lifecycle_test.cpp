/*
 * Tests the order of the start and the stop through a Program that records one step name per call,
 * the way unrecoverable errors end the run, the abnormal termination in forked children, and the
 * rules of module registration. Fixture wires a Run, a RecordingProgram and one module whose MAIN
 * records its arguments and leaves a private variable for the stop to clear. The child tests
 * install the handlers and then a SignalStack, in that order, and read back the child's standard
 * error through a pipe.
 */
#include "platform/run/lifecycle.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "src/module_name.h"

namespace platform::run {
namespace {

// Records the steps in the order the start and the stop call them.
class RecordingProgram : public Program {
 public:
  explicit RecordingProgram(Run& run) : run_(run) {}
  std::vector<std::string> steps;
  bool drivers_ok = true;
  // ReleaseConsole records its step before it throws, so "release console" is still the last step
  // when the release is refused.
  bool release_refused = false;  // the console's release is refused its memory
  std::function<void()> on_console;

  void InitSettings() override { steps.push_back("settings"); }
  void StartConsole() override {
    steps.push_back("console");
    if (on_console) on_console();
  }
  void InfoAndBuild() override { steps.push_back("info"); }
  void EmptyTraceLog() override { steps.push_back("trace.log"); }
  void AttachDebugger() override { steps.push_back("debugger"); }
  void TakeLineTable(const Value& lines) override { steps.push_back("lines:" + lines.string()); }
  void ErrorSys() override {
    // Recording whether GETLIST already exists shows that RunProgram assigns it before step 12.
    steps.push_back(run_.publics().Find("GETLIST") ? "errorsys after GETLIST" : "errorsys");
  }
  bool RegisterDrivers() override {
    steps.push_back("drivers");
    return drivers_ok;
  }
  void DebuggerEnd() override { steps.push_back("debugger end"); }
  void CloseWorkAreas() override { steps.push_back("close areas"); }
  void ReleaseConsole() override {
    steps.push_back("release console");
    if (release_refused) throw std::bad_alloc();
  }
  void ReleaseSettings() override { steps.push_back("release settings"); }
  [[noreturn]] void Unrecoverable(int code) override {
    steps.push_back("unrecoverable " + std::to_string(code));
    // Exit code 1 is what every case of UnrecoverableErrorsSkipTheNormalStop expects back from
    // RunProgram.
    throw UnrecoverableExit{1};
  }

 private:
  Run& run_;
};

// MAIN is a public start procedure, so Register makes this module the start module. A registered
// __DBGENTRY makes RunProgram attach the debugger. (_INITLINES) is static, so it never enters the
// public names.
constexpr NameEntry kNames[] = {{"MAIN", kPublic | kStartProcedure | kDefined},
                                {"__DBGENTRY", kPublic},
                                {"(_INITLINES)", kStatic | kInitialiser | kDefined}};

struct Fixture {
  // "//INFO" is a switch, so ProgramArguments gives only "abc" and "x", as checked below.
  Run run{Switches({"abc", "//INFO", "x"})};
  RecordingProgram program{run};
  Modules modules;
  std::vector<std::string> main_args;
  Module module{check::kModuleName, kCodeVersion, kNames,
                [this](std::span<const Value> args) {
                  program.steps.push_back("MAIN");
                  for (const Value& a : args) main_args.push_back(a.string());
                  // This variable exists only so that the test can see the stop's Clear empty the
                  // private variables.
                  run.privates().Assign("W_ACHOU", Value::Integer(0));
                },
                [] { return Value::String("table"); }};
};

TEST(Lifecycle, StartAndStopInTheirOrder) {
  Fixture f;
  ASSERT_EQ(f.modules.Register(f.module), 0);
  // RunProgram returns whatever NormalStop reads from the run, here 0.
  f.run.set_exit_code(0);
  EXPECT_EQ(RunProgram(f.run, f.modules, f.program), 0);
  EXPECT_EQ(f.program.steps,
            (std::vector<std::string>{"settings", "console", "info", "trace.log", "debugger",
                                      "lines:table", "errorsys after GETLIST", "drivers", "MAIN",
                                      "debugger end", "close areas", "release console",
                                      "release settings"}));
  EXPECT_EQ(f.main_args, (std::vector<std::string>{"abc", "x"}));
  EXPECT_TRUE(f.run.privates().all().empty());
  // A stop already under way returns the exit code at once.
  f.run.set_exit_code(1);
  f.program.steps.clear();
  // The first stop already set stopping(), so this call returns the new exit code without calling
  // a single step.
  EXPECT_EQ(NormalStop(f.run, f.program), 1);
  EXPECT_TRUE(f.program.steps.empty());
}

TEST(Lifecycle, UnrecoverableErrorsSkipTheNormalStop) {
  struct {
    const char* name;
    bool drivers_ok;
    bool start_procedure;
    bool fail_in_console;
    bool memory_refused;  // by the start procedure
    bool release_refused;
    const char* last_before_release;
  } kCases[] = {
      {"a driver that cannot be registered", false, true, false, false, false,
       "unrecoverable 9004"},
      {"no start procedure", true, false, false, false, false, "unrecoverable 9013"},
      {"a console that cannot be had", true, true, true, false, false, "console"},
      {"memory refused to the run", true, true, false, true, false, "unrecoverable 9006"},
      // Still the error's exit code, not a failure out of the run.
      {"memory refused to the run and to the release", true, true, false, true, true,
       "unrecoverable 9006"},
      {"a driver failing, the release refused", false, true, false, false, true,
       "unrecoverable 9004"},
  };
  // Each case checks exit code 1, that the console release comes last, and which step came just
  // before it. The failing console throws after "console" is recorded. Refused memory goes through
  // Unrecoverable(kNoMemory).
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.program.drivers_ok = c.drivers_ok;
    f.program.release_refused = c.release_refused;
    // With no start procedure, RunProgram reports 9013 after the drivers step.
    if (!c.start_procedure) f.module.start_procedure = nullptr;
    if (c.fail_in_console) f.program.on_console = [] { throw UnrecoverableExit{1}; };
    if (c.memory_refused)
      f.module.start_procedure = [](std::span<const Value>) { throw std::bad_alloc(); };
    f.modules.Register(f.module);
    EXPECT_EQ(RunProgram(f.run, f.modules, f.program), 1);
    ASSERT_GE(f.program.steps.size(), 2u);
    EXPECT_EQ(f.program.steps[f.program.steps.size() - 2], c.last_before_release);
    EXPECT_EQ(f.program.steps.back(), "release console");
  }
}

// --- The abnormal termination, in a child process made as main makes its
// start: the handlers installed, then the alternate signal stack. ---

// Set by the handlers' terminal restorer; async-signal-safe, as it must be.
extern "C" void RestoreForTest() {
  static const char kText[] = "restored";
  ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)ignored;
}

// Read by the recursion so that it may not be folded into a loop.
volatile bool g_deeper = true;

// Each level holds 512 volatile bytes and adds after its call, so the recursion is no tail call.
// Because g_deeper stays true, it goes on until the stack can grow no further.
[[gnu::noinline]] int Deeper(int n) {
  volatile char frame[512];
  frame[0] = static_cast<char>(n);
  if (g_deeper) return Deeper(n + 1) + frame[0];
  return frame[0];
}

struct ChildEnd {
  int status = 0;
  std::string err;
};

// Runs `fault` in a child whose standard error is read back.
ChildEnd InChild(void (*fault)()) {
  int pipe_fds[2];
  // On a failed pipe the result is status 0 with empty text, which the caller's checks reject.
  if (pipe(pipe_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's standard error becomes the pipe's writing end, so the restorer's text and the
    // handler's line both reach the parent.
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    InstallAbnormalTermination(&RestoreForTest);
    const SignalStack stack;
    fault();
    // A fault that did not end the child gives exit code 0, which fails the expectation of 3.
    _exit(0);
  }
  // The parent closes its writing end so that read sees the end of the pipe once the child is
  // gone.
  close(pipe_fds[1]);
  ChildEnd end;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) end.err.append(buffer, n);
  close(pipe_fds[0]);
  // Waiting only after reading to the end means the child has finished writing.
  waitpid(pid, &end.status, 0);
  return end;
}

TEST(AbnormalTermination, EveryFatalFaultEndsWithItsLineAndExitCode3) {
  struct {
    const char* name;
    void (*fault)();
  } kCases[] = {
      // A stack that may grow no further: the handler has no room on it and
      // runs on the alternate stack.
      {"a recursion without bound under a small stack limit",
       [] {
         struct rlimit small {};
         getrlimit(RLIMIT_STACK, &small);
         // A 128 KiB soft limit is spent by Deeper's frames of more than 512 bytes in fewer than
         // 256 levels.
         small.rlim_cur = 128 * 1024;
         setrlimit(RLIMIT_STACK, &small);
         Deeper(0);
       }},
      {"a C++ failure that nothing catches", [] { std::terminate(); }},
      {"a fatal signal", [] { raise(SIGBUS); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ChildEnd end = InChild(c.fault);
    // A child killed by a signal means the handler never got to run.
    ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
    EXPECT_EQ(WEXITSTATUS(end.status), 3);
    // The terminal is put back before the line.
    EXPECT_EQ(end.err, "restored\r\nAbnormal program termination\r\n");
  }
}

TEST(Modules, StartProcedureAndVersion) {
  Modules modules;
  Module late{"late", kCodeVersion, kNames, nullptr, nullptr};
  // Registered while a start is under way, the module's MAIN is not taken as the start procedure.
  EXPECT_EQ(modules.Register(late, /*start_under_way=*/true), 0);
  EXPECT_EQ(modules.start_module(), nullptr);
  Module wrong{"old", 9, kNames, nullptr, nullptr};
  // Version 9 is rejected with 9000 before anything is registered.
  EXPECT_EQ(modules.Register(wrong), 9000);
}

}  // namespace
}  // namespace platform::run
