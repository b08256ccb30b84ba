/*
 * Turns a failed Status into the driver's error record: DriverErrorSpec looks its failure up in
 * kRows for the general code, subcode and offered answers, then copies the file name (or, when
 * there is none, the operation) and the system code.
 */
#include "platform/tables/status.h"

namespace platform::tables {

namespace {
struct Row {
  Failure failure;
  int gencode;
  int subcode;
  int flags;
};
// What each failure of the table files raises and which answers it offers.
constexpr Row kRows[] = {
    {Failure::kOpenData, 21, 1001, errors::kCanRetry | errors::kCanDefault},
    {Failure::kCorruptHeader, 32, 1012, errors::kCanRetry | errors::kCanDefault},
    {Failure::kShortDescriptors, 32, 1012, errors::kCanRetry | errors::kCanDefault},
    {Failure::kBadDescriptor, 32, 1012, errors::kCanDefault},
    {Failure::kNoMemoKind, 21, 1056, 0},
    {Failure::kOpenMemo, 21, 1002, errors::kCanRetry | errors::kCanDefault},
    {Failure::kCorruptMemo, 32, 1012, 0},
    {Failure::kRead, 23, 1010, 0},
    {Failure::kDataType, 33, 1020, 0},
};
}  // namespace

errors::ErrorSpec DriverErrorSpec(const Status& status, const std::string& driver) {
  errors::ErrorSpec details;
  details.subsystem = driver;
  // Every row is visited. A failure that no row lists, kNone among them, leaves gencode, subcode
  // and flags as the ErrorSpec started.
  for (const Row& row : kRows) {
    if (row.failure != status.failure) continue;
    details.gencode = row.gencode;
    details.subcode = row.subcode;
    details.flags = row.flags;
  }
  details.filename = status.file_name;
  if (status.file_name.empty()) details.operation = status.operation;
  details.oscode = status.os_code;
  return details;
}

}  // namespace platform::tables
