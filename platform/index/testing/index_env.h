// What an index test needs around the operations: a run with MAIN on its call
// stack, the error system with a scripted handler, the settings as the check
// sets them (DELETED on), a fresh temporary directory that holds the index
// file and the temporary sort files, the real file system (optionally behind a
// failing wrapper) and a fake work area.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/errors/testing/scripted_handler.h"
#include "platform/index/operations.h"
#include "platform/index/testing/fake_work_area.h"
#include "platform/run/testing/failing_file_system.h"
#include "src/module_name.h"

namespace platform::index::testing {

// The check's key block: the value of the name C030 in the current work area,
// evaluated as a block of MAIN at line 34. A missing field raises "Variable
// does not exist" with Retry, as the check's name lookup does.
class KeyBlock : public run::Block {
 public:
  KeyBlock(run::Run& run, errors::ErrorSystem& errors, AreaSource& areas)
      : run_(run), errors_(errors), areas_(areas) {}

  Value Eval(std::span<const Value>) override {
    run::FrameGuard frame(run_.stack(), "(b)MAIN", 34, check::kModuleName);
    ++evaluations;
    tables::WorkArea* area = areas_.current();
    if (area != nullptr) {
      seen_recno = area->recno();
      seen_eof = area->eof();
    }
    stack_seen.clear();
    for (size_t i = 0; i < run_.stack().depth(); ++i)
      stack_seen.push_back(run_.stack().Level(i).name);
    if (override_value) return *override_value;
    for (;;) {
      const tables::Field* f = area != nullptr ? area->FindField("C030") : nullptr;
      if (f != nullptr) return area->FieldValue(*f).value_or(Value());
      errors::ErrorSpec details;
      details.subsystem = "BASE";
      details.gencode = 14;
      details.subcode = 1003;
      details.operation = "C030";
      details.flags = errors::kCanRetry;
      if (errors_.Raise(details) != errors::Action::kRetry) return Value();
    }
  }

  int evaluations = 0;
  uint32_t seen_recno = 0;
  bool seen_eof = false;
  std::vector<std::string> stack_seen;  // innermost first
  std::optional<Value> override_value;

 private:
  run::Run& run_;
  errors::ErrorSystem& errors_;
  AreaSource& areas_;
};

class IndexEnv : public AreaSource {
 public:
  IndexEnv() {
    char tmpl[] = "/tmp/index_test_XXXXXX";
    dir = mkdtemp(tmpl);
    temp_dir = dir + "/tmp";
    ::mkdir(temp_dir.c_str(), 0700);
    const char* old = getenv("TMPDIR");
    if (old != nullptr) old_tmpdir_ = old;
    had_tmpdir_ = old != nullptr;
    setenv("TMPDIR", temp_dir.c_str(), 1);
    handler = errors::testing::InstallScriptedHandler(errors, {Value::Logical(false)});
    settings.Set(settings::kDeleted, Value::String("ON"));
    block = std::make_shared<KeyBlock>(run, errors, *this);
    main_frame_ = std::make_unique<run::FrameGuard>(run.stack(), run::Literal("MAIN"), 34,
                                                    run::Literal(check::kModuleName));
  }
  ~IndexEnv() override {
    ops.reset();
    area.reset();
    if (had_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ec;
    std::filesystem::permissions(dir + "/m206.ntx", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir, ec);
  }

  // --- AreaSource ---
  tables::WorkArea* current() override { return area.get(); }
  tables::ResolvedName ResolveName(const std::string& name) override {
    return {name, dir + "/" + name};
  }
  run::FileSystem& file_system() override {
    return use_failing ? static_cast<run::FileSystem&>(failing) : *posix;
  }

  // A table with the one field C030 of `width` characters.
  void UseTable(int width, const std::vector<std::string>& keys,
                const std::set<uint32_t>& deleted = {}) {
    tables::Field f;
    f.name = "C030";
    f.type = 'C';
    f.length = width;
    UseFields({f}, keys, deleted);
  }
  void UseFields(std::vector<tables::Field> fields, const std::vector<std::string>& records,
                 const std::set<uint32_t>& deleted = {}) {
    ops.reset();
    area = std::make_unique<FakeWorkArea>(errors, std::move(fields), records, deleted);
  }
  Operations& Ops() {
    if (!ops) ops = std::make_unique<Operations>(run, settings, errors, *this, options);
    return *ops;
  }

  // DBCREATEINDEX ("m206", "c030", the key block, NIL) as the check calls it.
  Value Build(const std::string& file = "m206") {
    Value args[4] = {Value::String(file), Value::String("c030"), Value::MakeBlock(block), Value()};
    return Ops().CreateIndex(args);
  }
  Value Seek(const std::string& key) {
    Value args[3] = {Value::String(key), Value(), Value()};
    return Ops().Seek(args);
  }
  Value SetFocus(const Value& which) {
    Value args[1] = {which};
    return Ops().OrdSetFocus(args);
  }
  void QuitOnError() {
    handler->on_call = [this](errors::ErrorRecord&) { run.RequestQuit(); };
  }

  std::string IndexPath() const { return dir + "/m206.ntx"; }
  std::vector<uint8_t> IndexBytes() const {
    std::ifstream in(IndexPath(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  size_t TempFileCount() const {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(temp_dir)) {
      (void)e;
      ++n;
    }
    return n;
  }

  std::string dir;
  std::string temp_dir;
  run::Run run;
  errors::ErrorSystem errors{run};
  settings::Settings settings{errors};
  std::shared_ptr<errors::testing::ScriptedHandler> handler;
  std::unique_ptr<run::FileSystem> posix = run::MakePosixFileSystem();
  run::FailingFileSystem failing{*posix};
  bool use_failing = false;
  Options options;
  std::shared_ptr<KeyBlock> block;
  std::unique_ptr<FakeWorkArea> area;
  std::unique_ptr<Operations> ops;

 private:
  std::unique_ptr<run::FrameGuard> main_frame_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

}  // namespace platform::index::testing
