#include "platform/run/guarded_copy.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

namespace platform::run {

namespace {

// The state the SIGBUS handler needs, and nothing else: where a guarded copy
// of this thread resumes after a fault, and the disposition to go back to for
// faults that are not ours.
thread_local sigjmp_buf* t_resume = nullptr;
struct sigaction g_previous_action;

void OnSigbus(int signal_number, siginfo_t*, void*) {
  if (t_resume != nullptr) siglongjmp(*t_resume, 1);
  // Not a guarded copy: put the old disposition back; returning repeats the
  // faulting access, which then gets it.
  sigaction(signal_number, &g_previous_action, nullptr);
}

void InstallHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = OnSigbus;
  // SA_NODEFER keeps SIGBUS unblocked after the jump out of the handler, so
  // sigsetjmp need not save the signal mask (which would cost a system call).
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previous_action);
}

}  // namespace

bool GuardedRun(void (*fn)(void*), void* arg) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandler);
  sigjmp_buf resume;
  if (sigsetjmp(resume, 0) != 0) {
    t_resume = nullptr;
    return false;
  }
  t_resume = &resume;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fn(arg);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_resume = nullptr;
  return true;
}

namespace {
struct CopyRequest {
  void* dst;
  const void* src;
  size_t n;
};
void DoCopy(void* arg) {
  auto* r = static_cast<CopyRequest*>(arg);
  std::memcpy(r->dst, r->src, r->n);
}
}  // namespace

bool GuardedCopy(void* dst, const void* src, size_t n) {
  CopyRequest r{dst, src, n};
  return GuardedRun(DoCopy, &r);
}

}  // namespace platform::run
