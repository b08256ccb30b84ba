// A handler block for tests: keeps every record it is given and answers from a
// script (the last answer repeats). An answer of NIL gives no value.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/errors/error_record.h"

namespace platform::errors::testing {

class ScriptedHandler : public run::Block {
 public:
  explicit ScriptedHandler(std::vector<Value> answers = {Value::Logical(false)})
      : answers_(std::move(answers)) {}

  Value Eval(std::span<const Value> args) override {
    auto record = std::dynamic_pointer_cast<ErrorRecord>(args[0].object());
    records.push_back(record);
    if (on_call) on_call(*record);
    size_t i = std::min(calls_++, answers_.size() - 1);
    return answers_[i];
  }

  std::vector<std::shared_ptr<ErrorRecord>> records;
  std::function<void(ErrorRecord&)> on_call;

 private:
  std::vector<Value> answers_;
  size_t calls_ = 0;
};

// Installs a ScriptedHandler and returns it.
inline std::shared_ptr<ScriptedHandler> InstallScriptedHandler(
    ErrorSystem& errors, std::vector<Value> answers = {Value::Logical(false)}) {
  auto h = std::make_shared<ScriptedHandler>(std::move(answers));
  Value block = Value::MakeBlock(h);
  errors.ErrorBlock(&block);
  return h;
}

}  // namespace platform::errors::testing
