// What the run can say of its coming seeks, so that the index resolves them
// ahead in batches (index.h, SetSeekForecast), and what came of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::index {

// The search strings that the coming seeks will most likely pass, in the
// order they will come. A guess: every seek is checked against it.
class SeekForecast {
 public:
  virtual ~SeekForecast() = default;
  // Appends at most `max` strings of *width bytes each to *values (every one
  // of the same width); the number given.
  virtual size_t Forecast(size_t max, size_t* width, std::vector<uint8_t>* values) = 0;
};

// How the seeks of a run met their forecast, for tests.
struct SeekAheadCounts {
  uint64_t resolved = 0;    // took their outcome from a batch
  uint64_t unresolved = 0;  // were the expected seek, but the batch left them to the seek
  uint64_t dropped = 0;     // differed from the forecast: the batching stopped there
};

}  // namespace platform::index
