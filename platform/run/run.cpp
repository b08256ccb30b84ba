/*
 * Implements the switch lookup, the late writing of call levels and the private variables' lookup
 * and creation. Find, Number and ProgramArguments all scan the arguments in order with the same
 * "//" test. PrivateVariables checks the slot it found last before scanning, and Assign appends
 * new names in upper case and raises the version.
 */
#include "platform/run/run.h"

namespace platform::run {

namespace {
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoreCaseAscii(text.substr(0, prefix.size()), prefix);
}
// "//" on its own counts as a switch whose text is empty.
bool IsSwitch(std::string_view arg) { return arg.size() >= 2 && arg[0] == '/' && arg[1] == '/'; }
}  // namespace

std::optional<std::string> Switches::Find(std::string_view name) const {
  for (const std::string& arg : args_) {
    if (!IsSwitch(arg)) continue;
    std::string_view text = std::string_view(arg).substr(2);
    // The name only has to match the start, so "//INFO:5" gives "5" for INFO, and "//INFORMATION"
    // gives "RMATION".
    if (!StartsWithIgnoringCase(text, name)) continue;
    std::string_view value = text.substr(name.size());
    if (!value.empty() && value[0] == ':') value.remove_prefix(1);
    return std::string(value);
  }
  return std::nullopt;
}

int64_t Switches::Number(std::string_view name) const {
  std::optional<std::string> v = Find(name);
  if (!v) return -1;
  size_t i = 0;
  bool negative = false;
  if (i < v->size() && ((*v)[i] == '-' || (*v)[i] == '+')) {
    negative = (*v)[i] == '-';
    ++i;
  }
  int64_t n = 0;
  for (; i < v->size() && (*v)[i] >= '0' && (*v)[i] <= '9'; ++i) {
    // Once n reaches (INT64_MAX - 9) / 10, further digits are passed over, so n keeps its value
    // instead of overflowing. "-12a" reads as -12.
    if (n < (INT64_MAX - 9) / 10) n = n * 10 + ((*v)[i] - '0');
  }
  return negative ? -n : n;
}

std::vector<std::string> Switches::ProgramArguments() const {
  std::vector<std::string> out;
  for (const std::string& arg : args_)
    if (!IsSwitch(arg)) out.push_back(arg);
  return out;
}

void CallStack::Settle(Slot& s) {
  s.pending = false;
  // The views are copied into the frame's own strings, which are kept from an earlier level at
  // this depth.
  s.frame.name.assign(s.name);
  SetModule(s.frame, s.module);
}

Value* PrivateVariables::Find(std::string_view name) {
  const size_t slot = SlotOf(name);
  return slot == kNoSlot ? nullptr : &vars_[slot].second;
}

size_t PrivateVariables::SlotOf(std::string_view name) {
  // Names are held in upper case; the lookup compares in place instead of
  // making an upper-case copy, and tries the variable it found last first:
  // a name is often read several times in a row.
  if (last_ < vars_.size() && EqualsIgnoreCaseAscii(vars_[last_].first, name)) return last_;
  for (size_t i = 0; i < vars_.size(); ++i) {
    if (EqualsIgnoreCaseAscii(vars_[i].first, name)) {
      last_ = i;
      return i;
    }
  }
  return kNoSlot;
}

void PrivateVariables::Assign(std::string_view name, Value v) {
  if (Value* existing = Find(name)) {
    *existing = std::move(v);
    return;
  }
  // Only a creation raises the version. An assignment to an existing name keeps its slot valid.
  vars_.emplace_back(UpperAscii(name), std::move(v));
  ++version_;
}

}  // namespace platform::run
