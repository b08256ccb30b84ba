// Tuning of the index build's sort and of the seeks, for tests and the fuzz
// target: the defaults are the program's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform::index {

struct SortOptions {
  // Asks for a block of that many bytes and gives it back at once; false when
  // refused. Empty: the real allocator.
  std::function<bool(size_t bytes)> probe;
  // Takes the sort buffer of that many bytes; false when refused. Empty: real.
  std::function<bool(size_t bytes)> take;
  // Replaces the run size that the rule gives (0: the rule). Memory is still
  // asked for; N' still caps it.
  uint32_t run_size = 0;
  // The temporary sort file's name starts with this prefix.
  std::string temp_prefix = "ntx";
};

struct SeekTuning {
  size_t cache_buffers = 256;                 // page cache capacity
  size_t separator_budget = 8 * 1024 * 1024;  // bytes for the separator copy; 0: none
  bool use_mapping = true;
  // Seeks resolved ahead: the first batch is small, in case the forecast
  // turns out wrong; each batch filled makes the next one four times larger,
  // up to the largest.
  size_t first_batch = 256;
  size_t largest_batch = 65536;
};

struct Options {
  SortOptions sort;
  SeekTuning seek;
};

}  // namespace platform::index
