// A test fixture with everything a work area needs: a run (with MAIN as its
// outermost level), the error system with a RecordingHandler, the settings, a
// FailingFileSystem over the real one, and a fresh temporary directory that is
// the current directory while the test runs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors/error_record.h"
#include "platform/run/file_system.h"
#include "platform/run/run.h"
#include "platform/run/testing/failing_file_system.h"
#include "platform/settings/settings.h"
#include "platform/tables/tables.h"
#include "platform/tables/testing/recording_handler.h"
#include "platform/tables/testing/table_writer.h"
#include "src/module_name.h"

namespace platform::tables::testing {

class TableEnv : public ::testing::Test {
 protected:
  using Answer = RecordingHandler::Answer;
  using Call = run::FailingFileSystem::Call;

  TableEnv()
      : errors_(run_),
        settings_(errors_),
        posix_(run::MakePosixFileSystem()),
        fs_(*posix_),
        areas_(run_, settings_, errors_, fs_) {}

  void SetUp() override {
    char tmpl[] = "/tmp/tables_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    handler_ = RecordingHandler::Install(errors_);
    run_.stack().Push(run::Frame{"MAIN", 33, check::kModuleName});
  }
  void TearDown() override {
    areas_.CloseAll();
    std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // DBUSEAREA (false, NIL, name, alias, shared, read-only, NIL, NIL); an empty
  // alias passes NIL.
  bool Use(const std::string& name, const std::string& alias, bool shared = false,
           bool read_only = false) {
    run::Value args[] = {run::Value::Logical(false),
                         run::Value(),
                         run::Value::String(name),
                         alias.empty() ? run::Value() : run::Value::String(alias),
                         run::Value::Logical(shared),
                         run::Value::Logical(read_only),
                         run::Value(),
                         run::Value()};
    run::Value r = areas_.UseArea(args);
    return r.is_logical() && r.logical();
  }
  void Select(const std::string& text) { areas_.SelectArea(run::Value::String(text)); }
  void SelectNumber(int64_t n) { areas_.SelectArea(run::Value::Integer(n)); }
  void Skip(int64_t n) {
    run::Value a = run::Value::Integer(n);
    areas_.Skip(std::span<const run::Value>(&a, 1));
  }
  void SetDeleted(bool on) {
    settings_.Set(settings::kDeleted, run::Value::String(on ? "ON" : "OFF"));
  }

  const errors::ErrorRecord& LastError() const { return handler_->records.back(); }

  run::Run run_;
  errors::ErrorSystem errors_;
  settings::Settings settings_;
  std::unique_ptr<run::FileSystem> posix_;
  run::FailingFileSystem fs_;
  WorkAreas areas_;
  std::shared_ptr<RecordingHandler> handler_;
  std::string dir_;
  std::filesystem::path old_cwd_;
};

}  // namespace platform::tables::testing
