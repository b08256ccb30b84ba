// The name of the check procedure's source module, shown beside its lines in
// the call stack, the error report and the debugger. On its own, so that the
// runtime's tests can give their frames the program's own name.
#pragma once

namespace check {

inline constexpr char kModuleName[] = "check.cpp";

}  // namespace check
