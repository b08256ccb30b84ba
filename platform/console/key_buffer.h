// The key buffer: a ring of slots between the key polls, which put codes in,
// and the key waits, which take them out. With n slots at most n - 1 codes
// wait; a code that arrives while the buffer is full is lost.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::console {

class KeyBuffer {
 public:
  static constexpr int kMinSlots = 50;

  // Slots: TYPEAHEAD when above 50, else 50.
  explicit KeyBuffer(int64_t typeahead = 0) { Reset(typeahead); }

  // Drops every waiting code and sizes the ring by TYPEAHEAD.
  void Reset(int64_t typeahead) {
    slots_.assign(static_cast<size_t>(typeahead > kMinSlots ? typeahead : kMinSlots), 0);
    read_ = write_ = 0;
  }

  // Puts a code; false when it is lost. A mouse move is not put again while
  // the last code put was a mouse move and the buffer is not empty.
  bool Put(int64_t code, int64_t mouse_move_code) {
    if (code == mouse_move_code && last_put_ == code && !empty()) return true;
    const size_t next = (write_ + 1) % slots_.size();
    if (next == read_) return false;
    slots_[write_] = code;
    write_ = next;
    last_put_ = code;
    return true;
  }
  std::optional<int64_t> Front() const {
    if (empty()) return std::nullopt;
    return slots_[read_];
  }
  void Pop() {
    if (!empty()) read_ = (read_ + 1) % slots_.size();
  }
  bool empty() const { return read_ == write_; }
  size_t waiting() const { return (write_ + slots_.size() - read_) % slots_.size(); }

 private:
  std::vector<int64_t> slots_;
  size_t read_ = 0;
  size_t write_ = 0;
  int64_t last_put_ = 0;
};

}  // namespace platform::console
