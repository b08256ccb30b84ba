// The NTX index of a work area, as the run's operations use it: building an
// index file over a key (DBCREATEINDEX, ORDCREATE), choosing the controlling
// order (ORDSETFOCUS), seeking a key in it (DBSEEK) and the found flag (FOUND).
//
// Every operation acts on the current work area and raises its failures as
// error records under its own call level (operations of the facility show
// line 0 and an empty module). The index file is held open, exclusively, by
// the work area's order from the build to the end of the run; closing it
// writes nothing. The file layout is in page_format.h.
#pragma once

#include <memory>
#include <span>

#include "platform/errors/error_record.h"
#include "platform/index/seek_forecast.h"
#include "platform/index/tuning.h"
#include "platform/run/run.h"
#include "platform/run/value.h"
#include "platform/settings/settings.h"
#include "platform/tables/tables.h"

namespace platform::index {

class Operations;

class Indexes {
 public:
  // REQUIRES: every argument outlives the object.
  Indexes(run::Run& run, settings::Settings& settings, errors::ErrorSystem& errors,
          tables::WorkAreas& areas);
  // The same with the sort and the seek tuned (tuning.h): the fuzz target
  // takes small run sizes, separator copies and batches to reach their edges
  // with small tables.
  Indexes(run::Run& run, settings::Settings& settings, errors::ErrorSystem& errors,
          tables::WorkAreas& areas, const Options& options);
  ~Indexes();
  Indexes(const Indexes&) = delete;
  Indexes& operator=(const Indexes&) = delete;

  // DBCREATEINDEX (file name, key text, key block, unique, order name): NIL.
  // Builds the file, makes its order the only and controlling order of the
  // current work area and goes to the top of it. A system procedure: it counts
  // its steps for the periodic key poll around ORDCREATE, never inside it.
  run::Value CreateIndex(std::span<const run::Value> args);
  // ORDCREATE (file name, order name, key text, key block, unique): NIL.
  run::Value OrdCreate(std::span<const run::Value> args);
  // ORDSETFOCUS ([order number or name], [index file]): the name of the order
  // that controlled before, "" when none did; NIL without a table. A number
  // that designates no order leaves the work area without one.
  run::Value OrdSetFocus(std::span<const run::Value> args);
  // ORDSETFOCUS as a statement, its result dropped: the same choice, call
  // level and errors, without making the previous order's name.
  void FocusOrder(std::span<const run::Value> args);
  // DBSEEK (value, [soft seek], [last]): whether the seek ended on a visible
  // record whose key matches; NIL after "Workarea not in use" or a NIL value.
  run::Value Seek(std::span<const run::Value> args);
  // The same with its three arguments apart (NIL where not given).
  run::Value Seek(const run::Value& value, const run::Value& soft, const run::Value& last);
  // FOUND (): the found flag of the current work area; false without a table.
  bool Found();

  // Where the keys of the coming seeks can be learnt, so that seeks are
  // resolved in batches ahead of the run; nullptr: none. A seek that differs
  // from the forecast is made on its own and ends the batching for the run.
  // REQUIRES: the forecast outlives the object.
  void SetSeekForecast(SeekForecast* forecast);
  // How the seeks met the forecast since it was set (for tests).
  SeekAheadCounts seek_ahead_counts() const;

 private:
  class Source;
  std::unique_ptr<Source> source_;
  std::unique_ptr<Operations> ops_;
};

}  // namespace platform::index
