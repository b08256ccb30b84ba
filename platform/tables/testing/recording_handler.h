// An error handler block for tests: keeps a copy of every record it is given
// and answers as scripted. An answer the record does not allow falls back:
// Retry to Default, Default to GiveUp. GiveUp lets the failing operation give
// up without stopping the run (it sets CANDEFAULT on the record, as a handler
// may, and answers Default), so that a test can go on after an error that
// offers neither Retry nor Default. Quit requests the quit, and every later
// launch of the run answers kBreak.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/errors/error_record.h"
#include "platform/run/run.h"
#include "platform/run/value.h"

namespace platform::tables::testing {

class RecordingHandler : public run::Block {
 public:
  enum class Answer { kRetry, kDefault, kGiveUp, kQuit };

  explicit RecordingHandler(run::Run& run) : run_(run) {}

  // Installs a handler on `errors` and returns it.
  static std::shared_ptr<RecordingHandler> Install(errors::ErrorSystem& errors) {
    auto handler = std::make_shared<RecordingHandler>(errors.run());
    run::Value block = run::Value::MakeBlock(handler);
    errors.ErrorBlock(&block);
    return handler;
  }

  std::deque<Answer> script;            // the next answers, in order
  Answer otherwise = Answer::kDefault;  // once the script is used up
  // Called with each record before the answer (for example to set NETERR).
  std::function<void(const errors::ErrorRecord&)> on_error;

  std::vector<errors::ErrorRecord> records;

  run::Value Eval(std::span<const run::Value> args) override {
    auto record = std::dynamic_pointer_cast<errors::ErrorRecord>(args[0].object());
    records.push_back(*record);
    if (on_error) on_error(*record);
    Answer a = otherwise;
    if (!script.empty()) {
      a = script.front();
      script.pop_front();
    }
    if (a == Answer::kRetry && !record->can_retry()) a = Answer::kDefault;
    if (a == Answer::kDefault && !record->can_default()) a = Answer::kGiveUp;
    if (a == Answer::kGiveUp) {
      record->set_flags(record->flags | errors::kCanDefault);
      return run::Value::Logical(false);
    }
    if (a == Answer::kQuit) {
      run_.RequestQuit();
      return run::Value::Logical(false);
    }
    return run::Value::Logical(a == Answer::kRetry);
  }

 private:
  run::Run& run_;
};

}  // namespace platform::tables::testing
