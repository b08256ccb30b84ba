// The sort of the index build: sort records (L key bytes, then the record
// number, 4 bytes little-endian) arrive in record order and leave in key order,
// equal keys in ascending record number (the order of page_format.h).
//
// Up to f sort records are sorted in memory; more are sorted in runs of f,
// each written once to a temporary sort file and read back once, in chunks, for
// a merge. The sort buffer is 2 × f sort records (and up to 7 bytes that align
// its work space) and never grows; the run size f follows from N and the sort
// record size s (RunSize), then from what memory grants (Init).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/index/page_format.h"
#include "platform/index/status.h"
#include "platform/index/tuning.h"
#include "platform/run/file_system.h"

namespace platform::index {

// The run size before memory is asked for: ⌈√(N′/s)⌉ × 128 doubled while below
// 1,048,576 div s, and at most N′ (N′ = N, or 1 for an empty table).
uint32_t RunSize(uint32_t record_count, int sort_record_size);

// The positions 0 to count - 1 of keys (key_length bytes each, the first at
// keys, each `stride` bytes after the one before) in key order, equal keys in
// ascending position: the build's own in-memory sort, for other sorts of keys.
// *work is its work space, kept by a caller that sorts again and again so
// that each sort finds it ready.
void SortKeyPositions(const uint8_t* keys, size_t stride, size_t key_length, size_t count,
                      std::vector<uint32_t>* positions, std::vector<uint8_t>* work);

class KeySorter {
 public:
  KeySorter(run::FileSystem& fs, const KeyLayout& layout, uint32_t record_count,
            SortOptions options);
  ~KeySorter();
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  // Takes the sort buffer. False when not even 2 × ⌈√N′⌉ sort records can be had.
  bool Init();

  // Adds the next record's key (its first L bytes, or all of it followed by
  // blanks up to L) with its record number. A full buffer is first sorted and
  // written as a sort run. REQUIRES: Init() succeeded; record numbers ascend.
  Status Add(const uint8_t* key, size_t key_size, uint32_t record_number);

  // After the last Add: sorts what the buffer holds and prepares the output.
  Status Finish();

  // The next sort record in key order (L + 4 bytes, valid until the next call),
  // or nullptr at the end or on a failure (*status says which).
  const uint8_t* Next(Status* status);

  // Closes the temporary sort file, which deletes it, and gives the buffer back.
  // Also done by the destructor.
  void Release();

  uint32_t run_size() const { return run_size_; }
  uint32_t run_count() const { return run_count_; }
  bool used_temp_file() const { return run_count_ > 0; }
  // The name the temporary sort file had, for messages: it has none in its
  // directory from the moment it is created.
  const std::string& temp_path() const { return temp_path_; }

 private:
  struct Run;
  void SortBuffer();
  Status WriteRun();
  Status CreateTempFile();
  Status FillArea(Run& run);
  bool Less(int a, int b) const;
  uint64_t Chunk(const uint8_t* key, size_t depth) const;
  void SetHeads(Run& run) const;
  void Replay(int run);

  run::FileSystem& fs_;
  KeyLayout layout_;
  uint32_t record_count_;
  SortOptions options_;
  size_t s_;  // sort record size, L + 4

  uint32_t run_size_ = 0;              // f
  std::unique_ptr<uint8_t[]> buffer_;  // 2 × f sort records
  size_t buffer_size_ = 0;
  uint32_t held_ = 0;       // sort records in the first half of the buffer
  uint32_t run_count_ = 0;  // sort runs written
  std::unique_ptr<run::File> temp_;
  std::string temp_path_;

  // Output.
  bool merging_ = false;
  uint32_t next_ = 0;  // in-memory output position
  std::vector<Run> runs_;
  std::vector<int> losers_;  // the tree of losers over the runs
  int winner_ = 0;
  int taken_ = -1;  // the run whose current sort record Next() gave out last
};

}  // namespace platform::index
