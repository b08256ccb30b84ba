#include "platform/index/key_sorter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::index {

namespace {

// Tries for a temporary sort file before "Create error" 1060.
constexpr int kTempFileTries = 998;

uint64_t LoadBe64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// The smallest q with q × q × d >= n: ⌈√(n / d)⌉ without rounding errors.
uint64_t CeilSqrtOfRatio(uint64_t n, uint64_t d) {
  uint64_t q = 0;
  while (q * q * d < n) ++q;
  return q;
}

bool RealProbe(size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) return false;
  std::free(p);
  return true;
}

// An entry of the in-memory sort: where the sort record stands in the buffer
// (its arrival) and 8 of its key bytes, read as a number in key order.
struct SortEntry {
  uint64_t chunk;  // key bytes 8 × depth to 8 × depth + 7, big-endian
  uint32_t index;  // arrival position
  uint32_t unused;
};
static_assert(sizeof(SortEntry) == 16);

// The entries stand in the second half of the sort buffer, which begins after
// f sort records of L + 4 bytes: at any byte boundary. They start at the next
// multiple of their alignment instead, and the buffer is taken with that many
// bytes to spare, so that f entries (16 bytes each, never more than a sort
// record's L + 4 when L is 12 or more) still fit behind the first half.
constexpr size_t kEntrySlack = alignof(SortEntry) - 1;

SortEntry* EntriesAt(uint8_t* work) {
  auto at = reinterpret_cast<uintptr_t>(work);
  at = (at + kEntrySlack) & ~static_cast<uintptr_t>(kEntrySlack);
  return reinterpret_cast<SortEntry*>(at);
}

// Multikey quicksort over 8-byte chunks of the keys: entries are split three
// ways by the chunk at the current depth, and those equal to the pivot go on
// with the next chunk. Keys of item descriptions share long beginnings, which
// this passes over without comparing them again and again. Fully equal keys end
// in arrival order, as a stable sort leaves them.
class ChunkSort {
 public:
  ChunkSort(const uint8_t* records, size_t record_size, size_t key_length)
      : records_(records), s_(record_size), l_(key_length) {}

  uint64_t Chunk(uint32_t index, size_t depth) const {
    const uint8_t* p = records_ + index * s_ + 8 * depth;
    size_t left = l_ - 8 * depth;
    if (left >= 8) return LoadBe64(p);
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < left ? p[i] : 0);
    return v;
  }

  void Sort(SortEntry* a, size_t n, size_t depth, int budget) {
    for (;;) {
      if (n < 2) return;
      if (8 * depth >= l_) {
        std::sort(a, a + n,
                  [](const SortEntry& x, const SortEntry& y) { return x.index < y.index; });
        return;
      }
      if (n < 16 || budget-- <= 0) {
        // Small or unlucky parts: whole comparisons from this depth on.
        std::sort(a, a + n,
                  [&](const SortEntry& x, const SortEntry& y) { return Less(x, y, depth); });
        return;
      }
      uint64_t p = Median(a[0].chunk, a[n / 2].chunk, a[n - 1].chunk);
      size_t lt = 0, i = 0, gt = n;
      while (i < gt) {
        if (a[i].chunk < p) {
          std::swap(a[lt++], a[i++]);
        } else if (a[i].chunk > p) {
          std::swap(a[i], a[--gt]);
        } else {
          ++i;
        }
      }
      Sort(a, lt, depth, budget);
      Sort(a + gt, n - gt, depth, budget);
      a += lt;
      n = gt - lt;
      ++depth;
      if (8 * depth < l_) {
        for (size_t j = 0; j < n; ++j) a[j].chunk = Chunk(a[j].index, depth);
      }
    }
  }

 private:
  static uint64_t Median(uint64_t a, uint64_t b, uint64_t c) {
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    return a > b ? a : b;
  }
  bool Less(const SortEntry& x, const SortEntry& y, size_t depth) const {
    if (x.chunk != y.chunk) return x.chunk < y.chunk;
    size_t from = 8 * depth + 8;
    if (from < l_) {
      int c =
          std::memcmp(records_ + x.index * s_ + from, records_ + y.index * s_ + from, l_ - from);
      if (c != 0) return c < 0;
    }
    return x.index < y.index;
  }

  const uint8_t* records_;
  size_t s_;
  size_t l_;
};

}  // namespace

void SortKeyPositions(const uint8_t* keys, size_t stride, size_t key_length, size_t count,
                      std::vector<uint32_t>* positions, std::vector<uint8_t>* work) {
  // The entries stand in the work space as they do in the build's buffer.
  work->resize(std::max(work->size(), count * sizeof(SortEntry) + kEntrySlack));
  SortEntry* entries = EntriesAt(work->data());
  ChunkSort sorter(keys, stride, key_length);
  for (size_t i = 0; i < count; ++i) {
    entries[i] = SortEntry{sorter.Chunk(static_cast<uint32_t>(i), 0), static_cast<uint32_t>(i), 0};
  }
  int budget = 2;
  for (size_t m = count; m > 1; m /= 2) budget += 2;
  sorter.Sort(entries, count, 0, budget);
  positions->resize(count);
  for (size_t i = 0; i < count; ++i) (*positions)[i] = entries[i].index;
}

uint32_t RunSize(uint32_t record_count, int sort_record_size) {
  uint64_t n = std::max<uint64_t>(record_count, 1);
  uint64_t s = static_cast<uint64_t>(sort_record_size);
  uint64_t f = CeilSqrtOfRatio(n, s) * 128;
  // Doubled up to about a mebibyte of sort records.
  while (f < (1048576 / s)) f *= 2;
  if (n < f) f = n;
  return static_cast<uint32_t>(f);
}

struct KeySorter::Run {
  uint64_t file_offset = 0;  // next sort record to read back
  uint32_t left_in_file = 0;
  uint8_t* area = nullptr;
  uint32_t area_capacity = 0;
  uint32_t area_count = 0;
  uint32_t position = 0;
  uint64_t head = 0;   // key bytes 0 to 7 of the current sort record
  uint64_t head2 = 0;  // key bytes 8 to 15
  bool done = false;   // every sort record taken
  const uint8_t* current() const { return area + static_cast<size_t>(position) * stride; }
  size_t stride = 0;
};

KeySorter::KeySorter(run::FileSystem& fs, const KeyLayout& layout, uint32_t record_count,
                     SortOptions options)
    : fs_(fs),
      layout_(layout),
      record_count_(record_count),
      options_(std::move(options)),
      s_(static_cast<size_t>(layout.SortRecordSize())) {}

KeySorter::~KeySorter() { Release(); }

bool KeySorter::Init() {
  uint64_t n = std::max<uint32_t>(record_count_, 1);
  uint64_t c = CeilSqrtOfRatio(n, 1);
  uint64_t f = options_.run_size != 0 ? std::min<uint64_t>(options_.run_size, n)
                                      : RunSize(record_count_, static_cast<int>(s_));
  auto probe = [&](uint64_t records) {
    size_t bytes = static_cast<size_t>(records * s_);
    return options_.probe ? options_.probe(bytes) : RealProbe(bytes);
  };
  auto take = [&](uint64_t records) {
    size_t bytes = static_cast<size_t>(2 * records * s_);
    if (options_.take && !options_.take(bytes)) return false;
    try {
      buffer_ = std::make_unique_for_overwrite<uint8_t[]>(bytes + kEntrySlack);
    } catch (const std::bad_alloc&) {
      return false;
    }
    buffer_size_ = bytes;
    run_size_ = static_cast<uint32_t>(records);
    return true;
  };
  // A probe of twice the buffer leaves room for the rest of the run; a refusal
  // halves the run size, down to ⌈√N′⌉, below which the sort would need too
  // many runs.
  while (f >= c) {
    if (probe(4 * f)) {
      if (take(f)) return true;
    }
    f /= 2;
  }
  return take(c);
}

void KeySorter::Release() {
  // The file has no name left in its directory (CreateTemporary): closing it
  // is what deletes it.
  temp_.reset();
  buffer_.reset();
  buffer_size_ = 0;
  runs_.clear();
  losers_.clear();
}

Status KeySorter::Add(const uint8_t* key, size_t key_size, uint32_t record_number) {
  if (held_ == run_size_) {
    SortBuffer();
    Status st = WriteRun();
    if (!st.ok()) return st;
    held_ = 0;
  }
  uint8_t* rec = buffer_.get() + static_cast<size_t>(held_) * s_;
  size_t l = static_cast<size_t>(layout_.key_length);
  size_t take = std::min(key_size, l);
  std::memcpy(rec, key, take);
  if (take < l) std::memset(rec + take, ' ', l - take);
  StoreLe32(rec + l, record_number);
  ++held_;
  return Status::Ok();
}

void KeySorter::SortBuffer() {
  const size_t n = held_;
  if (n < 2) return;
  uint8_t* records = buffer_.get();
  uint8_t* work = records + static_cast<size_t>(run_size_) * s_;
  const size_t l = static_cast<size_t>(layout_.key_length);

  if (l >= 12) {
    // Sort small entries instead of moving whole sort records, then put the
    // records in place along the cycles of the permutation. The arrival index
    // breaks ties, which keeps equal keys in arrival (record number) order,
    // exactly as a stable merge sort does.
    SortEntry* entries = EntriesAt(work);
    ChunkSort sorter(records, s_, l);
    for (size_t i = 0; i < n; ++i) {
      entries[i] =
          SortEntry{sorter.Chunk(static_cast<uint32_t>(i), 0), static_cast<uint32_t>(i), 0};
    }
    int budget = 2;
    for (size_t m = n; m > 1; m /= 2) budget += 2;
    sorter.Sort(entries, n, 0, budget);
    uint8_t tmp[kMaxKeyLength + 4];
    for (size_t k = 0; k < n; ++k) {
      if (entries[k].index == k) continue;
      std::memcpy(tmp, records + k * s_, s_);
      size_t j = k;
      for (;;) {
        size_t src = entries[j].index;
        entries[j].index = static_cast<uint32_t>(j);
        if (src == k) {
          std::memcpy(records + j * s_, tmp, s_);
          break;
        }
        std::memcpy(records + j * s_, records + src * s_, s_);
        j = src;
      }
    }
    return;
  }

  // Short keys: a stable merge sort, bottom-up, between the two halves of the
  // buffer; the left part wins ties.
  uint8_t* src = records;
  uint8_t* dst = work;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) {
        if (CompareKeys(src + b * s_, src + a * s_, l) < 0) {
          std::memcpy(dst + out++ * s_, src + b++ * s_, s_);
        } else {
          std::memcpy(dst + out++ * s_, src + a++ * s_, s_);
        }
      }
      if (a < mid) std::memcpy(dst + out * s_, src + a * s_, (mid - a) * s_), out += mid - a;
      if (b < hi) std::memcpy(dst + out * s_, src + b * s_, (hi - b) * s_);
    }
    std::swap(src, dst);
  }
  if (src != records) std::memcpy(records, src, n * s_);
}

uint64_t KeySorter::Chunk(const uint8_t* key, size_t depth) const {
  const size_t l = static_cast<size_t>(layout_.key_length);
  if (8 * depth >= l) return 0;
  size_t left = l - 8 * depth;
  if (left >= 8) return LoadBe64(key + 8 * depth);
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < left ? key[8 * depth + i] : 0);
  return v;
}

void KeySorter::SetHeads(Run& run) const {
  const uint8_t* k = run.current();
  run.head = Chunk(k, 0);
  run.head2 = Chunk(k, 1);
}

Status KeySorter::CreateTempFile() {
  std::string last;
  int last_code = 0;
  for (int attempt = 0; attempt < kTempFileTries; ++attempt) {
    std::string path;
    std::unique_ptr<run::File> file;
    int code = fs_.CreateTemporary(options_.temp_prefix, &path, &file);
    if (code == run::kOsOk && file) {
      temp_ = std::move(file);
      temp_path_ = path;
      return Status::Ok();
    }
    last = path;
    last_code = code;
  }
  if (last.empty()) {
    const char* dir = std::getenv("TMPDIR");
    last = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + options_.temp_prefix +
           "XXXXXX";
  }
  return Status::Error(kCreateError, kSubCreateTemp, last, last_code);
}

Status KeySorter::WriteRun() {
  if (!temp_) {
    Status st = CreateTempFile();
    if (!st.ok()) return st;
  }
  uint64_t offset = static_cast<uint64_t>(run_count_) * run_size_ * s_;
  size_t bytes = static_cast<size_t>(held_) * s_;
  run::IoResult r = temp_->WriteAt(offset, std::span<const uint8_t>(buffer_.get(), bytes));
  if (!r.ok(bytes)) return Status::Error(kWriteError, kSubWriteTemp, temp_path_, r.os_code);
  ++run_count_;
  return Status::Ok();
}

Status KeySorter::FillArea(Run& run) {
  uint32_t count = std::min(run.left_in_file, run.area_capacity);
  size_t bytes = static_cast<size_t>(count) * s_;
  run::IoResult r = temp_->ReadAt(run.file_offset, std::span<uint8_t>(run.area, bytes));
  if (!r.ok(bytes)) return Status::Error(kReadError, kSubReadTemp, temp_path_, r.os_code);
  run.file_offset += bytes;
  run.left_in_file -= count;
  run.area_count = count;
  run.position = 0;
  SetHeads(run);
  return Status::Ok();
}

Status KeySorter::Finish() {
  SortBuffer();
  if (run_count_ == 0) {
    next_ = 0;
    return Status::Ok();
  }
  uint32_t last_run = held_;
  Status st = WriteRun();
  if (!st.ok()) return st;
  held_ = 0;

  // The whole buffer becomes one read area per sort run.
  merging_ = true;
  const uint32_t r = run_count_;
  const uint32_t area = static_cast<uint32_t>((2 * static_cast<uint64_t>(run_size_)) / r);
  runs_.resize(r);
  for (uint32_t i = 0; i < r; ++i) {
    Run& run = runs_[i];
    run.stride = s_;
    run.file_offset = static_cast<uint64_t>(i) * run_size_ * s_;
    run.left_in_file = i + 1 < r ? run_size_ : last_run;
    run.area = buffer_.get() + static_cast<size_t>(i) * area * s_;
    run.area_capacity = area;
    st = FillArea(run);
    if (!st.ok()) return st;
  }
  // A tree of losers over the runs: leaves r to 2r - 1, each inner node the
  // loser of its match; the winner is the run with the lowest sort record.
  losers_.assign(r, 0);
  std::vector<int> winners(2 * r);
  for (uint32_t i = 0; i < r; ++i) winners[r + i] = static_cast<int>(i);
  for (uint32_t node = r; node-- > 1;) {
    int a = winners[2 * node], b = winners[2 * node + 1];
    if (Less(a, b)) {
      winners[node] = a;
      losers_[node] = b;
    } else {
      winners[node] = b;
      losers_[node] = a;
    }
  }
  winner_ = r == 1 ? 0 : winners[1];
  taken_ = -1;
  return Status::Ok();
}

bool KeySorter::Less(int a, int b) const {
  const Run& x = runs_[static_cast<size_t>(a)];
  const Run& y = runs_[static_cast<size_t>(b)];
  if (x.done || y.done) return !x.done;
  if (x.head != y.head) return x.head < y.head;
  if (x.head2 != y.head2) return x.head2 < y.head2;
  const size_t l = static_cast<size_t>(layout_.key_length);
  if (l > 16) {
    int c = CompareKeys(x.current() + 16, y.current() + 16, l - 16);
    if (c != 0) return c < 0;
  }
  // Equal keys: the earlier sort run holds the lower record numbers.
  return a < b;
}

void KeySorter::Replay(int run) {
  const size_t r = runs_.size();
  for (size_t node = (static_cast<size_t>(run) + r) / 2; node >= 1; node /= 2) {
    if (Less(losers_[node], run)) std::swap(losers_[node], run);
  }
  winner_ = run;
}

const uint8_t* KeySorter::Next(Status* status) {
  *status = Status::Ok();
  if (!merging_) {
    if (next_ < held_) return buffer_.get() + static_cast<size_t>(next_++) * s_;
    return nullptr;
  }
  // The run of the sort record handed out last moves on only now, since its
  // area may be refilled over that record.
  if (taken_ >= 0) {
    const int moved = taken_;
    Run& run = runs_[static_cast<size_t>(moved)];
    taken_ = -1;
    bool exhausted = false;
    if (++run.position == run.area_count) {
      if (run.left_in_file == 0) {
        exhausted = true;
      } else {
        Status st = FillArea(run);
        if (!st.ok()) {
          *status = st;
          return nullptr;
        }
      }
    }
    if (exhausted) {
      run.done = true;
    } else {
      SetHeads(run);
    }
    Replay(moved);
  }
  if (runs_[static_cast<size_t>(winner_)].done) return nullptr;
  taken_ = winner_;
  return runs_[static_cast<size_t>(taken_)].current();
}

}  // namespace platform::index
