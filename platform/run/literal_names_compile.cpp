// Compiled, not run, by the tests of platform/run: a call level keeps views
// of its name and module, so only texts fixed when the program is built may
// name one. Each form is compiled on its own (-DFORM_<name>); the literal
// forms must compile and the buffer forms must not.
#include "platform/run/run.h"

namespace {

using platform::run::CallStack;
using platform::run::FrameGuard;
using platform::run::Literal;

inline constexpr char kModule[] = "check.cpp";

[[maybe_unused]] void Open(CallStack& stack, [[maybe_unused]] int n) {
#if defined(FORM_literal)
  FrameGuard level(stack, "MAIN", 5, kModule);
  FrameGuard inner(stack, Literal("LEN"));
#elif defined(FORM_buffer)
  char name[8] = "MAIN";
  name[0] = static_cast<char>('A' + n);
  FrameGuard level(stack, name);
#elif defined(FORM_const_buffer)
  const char name[] = {static_cast<char>('A' + n), '\0'};
  FrameGuard level(stack, name);
#elif defined(FORM_static_buffer)
  static char name[8] = "MAIN";
  FrameGuard level(stack, name, 5, kModule);
#elif defined(FORM_module_buffer)
  char module[16] = "check.cpp";
  FrameGuard level(stack, "MAIN", 5, module);
#else
#error "no form chosen"
#endif
}

}  // namespace
