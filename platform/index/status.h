// Failures below the index facility's operations, carried as values. The
// operations (operations.cpp) turn them into error records of the driver
// "DBFNTX".
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace platform::index {

inline constexpr char kDriverName[] = "DBFNTX";

struct Status {
  int64_t gencode = 0;  // 0: success; else the generic code of the error record
  int64_t subcode = 0;
  std::string filename;  // as the run shows it
  int64_t oscode = 0;    // the system's code of the failing call, 0 for none

  bool ok() const { return gencode == 0; }
  static Status Ok() { return {}; }
  static Status Error(int64_t gencode, int64_t subcode, std::string filename, int64_t oscode = 0) {
    return Status{gencode, subcode, std::move(filename), oscode};
  }
};

// Generic codes and subcodes of the driver's failures.
inline constexpr int64_t kCreateError = 20;
inline constexpr int64_t kReadError = 23;
inline constexpr int64_t kWriteError = 24;
inline constexpr int64_t kLimitExceeded = 31;
inline constexpr int64_t kCorruption = 32;
inline constexpr int64_t kDataTypeError = 33;
inline constexpr int64_t kDataWidthError = 34;
inline constexpr int64_t kNotInUse = 35;
inline constexpr int64_t kNotIndexed = 36;

inline constexpr int64_t kSubCreateIndex = 1006;  // the index file cannot be created
inline constexpr int64_t kSubReadPage = 1010;     // an index page (or a record block) is short
inline constexpr int64_t kSubWritePage = 1011;    // index pages or header written short
inline constexpr int64_t kSubCorruption = 1012;
inline constexpr int64_t kSubKeyType = 1026;       // data type / data width of the key
inline constexpr int64_t kSubTooManyPages = 1029;  // the tree would pass 4 GiB
inline constexpr int64_t kSubCreateTemp = 1060;    // no temporary sort file
inline constexpr int64_t kSubWriteTemp = 1061;
inline constexpr int64_t kSubReadTemp = 1062;
inline constexpr int64_t kSubNotIndexed = 1201;

}  // namespace platform::index
