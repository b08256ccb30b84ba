// Failures of the table files as values. Below the public header every reader
// returns a Status; at the header (work_areas.cpp) a failed Status becomes the
// driver's error record through DriverErrorSpec, the one table of codes, texts
// and offered answers.
#pragma once

#include <string>

#include "platform/errors/error_record.h"

namespace platform::tables {

enum class Failure {
  kNone,
  kOpenData,          // the data file cannot be opened
  kCorruptHeader,     // short header, unknown version, header length below 32
  kShortDescriptors,  // the descriptor block cannot be read in full
  kBadDescriptor,     // a field descriptor is not accepted
  kNoMemoKind,        // a field needs the memo file, the version announces none
  kOpenMemo,          // the memo file cannot be opened
  kCorruptMemo,       // FPT/SMT memo file shorter than 512 bytes or block size 0
  kRead,              // a record (or a memo) cannot be read in full
  kDataType,          // a field of type "Q", or "V" in an extended table, is read
};

struct Status {
  Failure failure = Failure::kNone;
  int os_code = 0;
  std::string file_name;  // FILENAME of the record; when empty, OPERATION is used
  std::string operation;
  std::string detail;  // where and why, for people reading a test failure

  bool ok() const { return failure == Failure::kNone; }
  static Status Ok() { return Status{}; }
  static Status Fail(Failure f, int os_code, std::string file_name, std::string detail = {}) {
    return Status{f, os_code, std::move(file_name), {}, std::move(detail)};
  }
};

// The error record of a failure, raised under the driver's name ("DBFNTX").
errors::ErrorSpec DriverErrorSpec(const Status& status, const std::string& driver);

}  // namespace platform::tables
