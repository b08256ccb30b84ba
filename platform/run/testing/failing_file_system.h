// A FileSystem for tests that forwards to a real one and fails chosen calls,
// for faults a real disk cannot be made to show on demand: a short read, a read
// error, an open refused with a given code, a full disk.
//
//   run::FailingFileSystem fs(*real);
//   fs.Fail(Call::kOpen, 1, run::kOsSharingViolation);  // the next open fails
//   fs.Fail(Call::kReadAt, 3, 0, 1, 10);                 // the 3rd read from now
//                                                        // returns only 10 bytes
//
// Calls are counted per kind over the file system and every file it opened, from
// the moment Fail() is called. Files opened through it must not outlive it.
// Mapping is switched off for its files, so every read goes through ReadAt,
// unless set_mapping(true): then MapReadOnly is passed on to the real file
// (counted as kMapReadOnly; a failed one maps nothing).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/run/file_system.h"

namespace platform::run {

class FailingFileSystem : public FileSystem {
 public:
  enum class Call {
    kOpen,
    kCreate,
    kAppend,
    kPutUnderName,
    kCreateTemporary,
    kDelete,
    kRename,
    kReadAt,
    kWriteAt,
    kTruncate,
    kSize,
    kMapReadOnly,
    kCount_
  };

  explicit FailingFileSystem(FileSystem& base) : base_(base) {}

  // Calls nth to nth + times - 1 of `call` (counted from 1, from now on) fail
  // with `os_code`; times < 0 fails every call from the nth on. For kReadAt and
  // kWriteAt with os_code 0 the transfer is short instead: only `short_bytes`
  // bytes (at most what was asked) are transferred.
  void Fail(Call call, int nth, int os_code, int times = 1, size_t short_bytes = 0) {
    int base = calls_[Index(call)];
    plans_.push_back(
        Plan{call, base + nth, times < 0 ? -1 : base + nth + times - 1, os_code, short_bytes});
  }
  void Clear() { plans_.clear(); }
  void set_mapping(bool on) { mapping_ = on; }
  // How many calls of that kind were made so far.
  int count(Call call) const { return calls_[Index(call)]; }

  int Open(const std::string& path, Access access, Share share,
           std::unique_ptr<File>* out) override {
    if (const Plan* p = Next(Call::kOpen)) return p->os_code;
    std::unique_ptr<File> file;
    int code = base_.Open(path, access, share, &file);
    if (code == kOsOk) *out = std::make_unique<FailingFile<File>>(*this, std::move(file));
    return code;
  }
  int CreateAnew(const std::string& path, Share share, std::unique_ptr<NewFile>* out) override {
    if (const Plan* p = Next(Call::kCreate)) return p->os_code;
    std::unique_ptr<NewFile> file;
    int code = base_.CreateAnew(path, share, &file);
    if (code == kOsOk) *out = std::make_unique<FailingFile<NewFile>>(*this, std::move(file));
    return code;
  }
  int AppendAnew(const std::string& path, std::span<const uint8_t> bytes) override {
    if (const Plan* p = Next(Call::kAppend)) return p->os_code;
    return base_.AppendAnew(path, bytes);
  }
  int EmptyExisting(const std::string& path) override { return base_.EmptyExisting(path); }
  int CreateTemporary(const std::string& prefix, std::string* path,
                      std::unique_ptr<File>* out) override {
    if (const Plan* p = Next(Call::kCreateTemporary)) return p->os_code;
    std::unique_ptr<File> file;
    int code = base_.CreateTemporary(prefix, path, &file);
    if (code == kOsOk) *out = std::make_unique<FailingFile<File>>(*this, std::move(file));
    return code;
  }
  int Delete(const std::string& path) override {
    if (const Plan* p = Next(Call::kDelete)) return p->os_code;
    return base_.Delete(path);
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (const Plan* p = Next(Call::kRename)) return p->os_code;
    return base_.Rename(from, to);
  }
  bool Exists(const std::string& path) override { return base_.Exists(path); }
  bool IsRegularFile(const std::string& path) override { return base_.IsRegularFile(path); }
  std::optional<std::string> FindIgnoringCase(const std::string& dir,
                                              const std::string& name) override {
    return base_.FindIgnoringCase(dir, name);
  }
  void Guard(std::vector<std::string> paths) override { base_.Guard(std::move(paths)); }
  bool IsGuarded(int fd) override { return base_.IsGuarded(fd); }

 private:
  struct Plan {
    Call call;
    int first;  // call numbers, counted from 1
    int last;   // -1: no end
    int os_code;
    size_t short_bytes;
  };

  // Base is File, or NewFile for a file made anew.
  template <class Base>
  class FailingFile : public Base {
   public:
    FailingFile(FailingFileSystem& fs, std::unique_ptr<Base> base)
        : fs_(fs), base_(std::move(base)) {}
    IoResult ReadAt(uint64_t offset, std::span<uint8_t> out) override {
      if (const Plan* p = fs_.Next(Call::kReadAt)) {
        if (p->os_code != kOsOk) return IoResult{p->os_code, 0};
        return base_->ReadAt(offset, out.first(std::min(out.size(), p->short_bytes)));
      }
      return base_->ReadAt(offset, out);
    }
    IoResult WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
      if (const Plan* p = fs_.Next(Call::kWriteAt)) {
        if (p->os_code != kOsOk) return IoResult{p->os_code, 0};
        return base_->WriteAt(offset, data.first(std::min(data.size(), p->short_bytes)));
      }
      return base_->WriteAt(offset, data);
    }
    int Truncate(uint64_t size) override {
      if (const Plan* p = fs_.Next(Call::kTruncate)) return p->os_code;
      return base_->Truncate(size);
    }
    uint64_t Size(int* os_code) override {
      if (const Plan* p = fs_.Next(Call::kSize)) {
        if (os_code) *os_code = p->os_code;
        return 0;
      }
      return base_->Size(os_code);
    }
    std::span<const uint8_t> MapReadOnly() override {
      if (!fs_.mapping_ || fs_.Next(Call::kMapReadOnly) != nullptr) return {};
      return base_->MapReadOnly();
    }
    bool regular() const override { return base_->regular(); }
    int PutUnderName() {
      if (const Plan* p = fs_.Next(Call::kPutUnderName)) return p->os_code;
      return base_->PutUnderName();
    }

   private:
    FailingFileSystem& fs_;
    std::unique_ptr<Base> base_;
  };

  static size_t Index(Call c) { return static_cast<size_t>(c); }

  // Counts the call; the plan that makes it fail, or nullptr.
  const Plan* Next(Call call) {
    int n = ++calls_[Index(call)];
    for (const Plan& p : plans_)
      if (p.call == call && n >= p.first && (p.last < 0 || n <= p.last)) return &p;
    return nullptr;
  }

  FileSystem& base_;
  int calls_[static_cast<size_t>(Call::kCount_)] = {};
  std::vector<Plan> plans_;
  bool mapping_ = false;
};

}  // namespace platform::run
