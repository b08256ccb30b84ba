// The index operations of the run (DBCREATEINDEX, ORDCREATE, ORDSETFOCUS,
// DBSEEK, FOUND) over an abstract source of work areas, so that tests can run
// them on a fake work area. index.h wires them to tables::WorkAreas.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/errors/error_record.h"
#include "platform/index/key_sorter.h"
#include "platform/index/ntx_order.h"
#include "platform/index/seek_ahead.h"
#include "platform/index/seek_forecast.h"
#include "platform/index/tuning.h"
#include "platform/run/file_system.h"
#include "platform/run/run.h"
#include "platform/run/value.h"
#include "platform/settings/settings.h"
#include "platform/tables/tables.h"

namespace platform::index {

using run::Value;

// What the operations need of the work areas.
class AreaSource {
 public:
  virtual ~AreaSource() = default;
  virtual tables::WorkArea* current() = 0;  // nullptr when no table is current
  virtual tables::ResolvedName ResolveName(const std::string& name) = 0;
  virtual run::FileSystem& file_system() = 0;
};

// What the last build did, for tests and the benchmark.
struct BuildReport {
  bool created = false;    // the index file was created
  bool attached = false;   // the order became the controlling order
  uint32_t run_size = 0;   // f
  uint32_t run_count = 0;  // sort runs written (0: sorted in memory)
  std::string temp_path;   // the temporary sort file, when one was used
  bool rebalanced = false;
  uint32_t page_count = 0;
};

// Elementary steps that DBCREATEINDEX counts for the periodic key poll around
// its call of ORDCREATE (the build itself counts none).
inline constexpr int kCreateIndexStepsBefore = 6;
inline constexpr int kCreateIndexStepsAfter = 1;

class Operations {
 public:
  Operations(run::Run& run, settings::Settings& settings, errors::ErrorSystem& errors,
             AreaSource& areas, Options options = {});

  // DBCREATEINDEX (file name, key text, key block, unique, order name): NIL.
  Value CreateIndex(std::span<const Value> args);
  // ORDCREATE (file name, order name, key text, key block, unique): NIL.
  Value OrdCreate(std::span<const Value> args);
  // ORDSETFOCUS ([order], [index file]): the name of the order that controlled
  // before ("" for none), or NIL without a table.
  Value OrdSetFocus(std::span<const Value> args);
  // The same for a caller that drops the result: the order is chosen with the
  // same call level and errors, and the previous name is given only when
  // `previous` is not null.
  void Focus(std::span<const Value> args, Value* previous);
  // DBSEEK (value, [soft seek], [last]): a logical, or NIL after the errors
  // "Workarea not in use" and "Argument error".
  Value Seek(std::span<const Value> args);
  Value Seek(const Value& value, const Value& soft, const Value& last);
  // FOUND (): the found flag of the current work area; false without a table.
  bool Found();

  const BuildReport& last_build() const { return report_; }

  // Where the coming seeks' keys can be learnt; nullptr (the default): every
  // seek on its own. REQUIRES: outlives the object.
  void SetSeekForecast(SeekForecast* forecast);
  // How the seeks met the forecast since it was set, for tests.
  const SeekAheadCounts& seek_ahead_counts() const { return ahead_counts_; }

 private:
  class Builder;
  void Build(tables::WorkArea& area, const std::string& file_arg, const std::string& order_arg,
             const std::string& key_text, const Value& key_block, bool unique);
  bool DoSeek(tables::WorkArea& area, const Value& value, bool soft);
  // The search key of a value for the order, into search_.
  void MakeSearchKey(const NtxOrder& order, const Value& value);
  // The seek's outcome from a batch resolved ahead, when there is one for it;
  // every way of giving up the batching for the run goes through here.
  bool TakeResolvedAhead(NtxOrder& order, const tables::WorkArea& area, bool hide_deleted,
                         SeekOutcome* outcome);
  // The seek made on its own: the descent, then records marked deleted passed
  // over in index order. False when it failed (the error was raised).
  bool SeekOnItsOwn(NtxOrder& order, tables::WorkArea& area, bool soft, bool hide_deleted);
  // Where a seek leaves the work area once its outcome is known: the found
  // flag on the record found, else (soft seek off) the empty record after
  // the last.
  static void Leave(tables::WorkArea& area, bool found, bool soft);
  errors::Action RaiseDriver(const Status& st, int flags = 0);
  errors::Action RaiseCommand(int64_t gencode, int64_t subcode, const std::string& operation);

  run::Run& run_;
  settings::Settings& settings_;
  errors::ErrorSystem& errors_;
  AreaSource& areas_;
  Options options_;
  BuildReport report_;
  SearchKey search_;  // the key of the seek in progress

  SeekForecast* forecast_ = nullptr;
  bool forecast_off_ = false;  // it failed once: no more batches this run
  size_t batch_ = 0;           // the size of the next batch (tuning.h)
  SeekAheadCounts ahead_counts_;
};

// The key bytes (L of them) of a value for an order of key type `type`
// (C, N, D or L) with key length and decimals as the order has them.
std::string KeyBytesOf(const Value& v, char type, int length, int decimals);

}  // namespace platform::index
