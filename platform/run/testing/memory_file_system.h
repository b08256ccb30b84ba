// A FileSystem held in memory, for the fuzz targets: a run over it never
// touches the disk and leaves nothing behind. Names are exact strings (no
// directories are checked); a deleted file lives on for the handles still open
// on it, as an unlinked file does. A file opened read-only refuses writes with
// access denied (5). Sharing and locks play no part.
//
//   run::MemoryFileSystem fs;
//   fs.files["m206.dbf"] = std::make_shared<std::vector<uint8_t>>(bytes);
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/run/file_system.h"

namespace platform::run {

class MemoryFileSystem : public FileSystem {
 public:
  using Bytes = std::shared_ptr<std::vector<uint8_t>>;

  std::map<std::string, Bytes> files;

  int Open(const std::string& path, Access access, Share, std::unique_ptr<File>* out) override {
    auto it = files.find(path);
    if (it == files.end()) return kOsFileNotFound;
    *out = std::make_unique<MemoryFile>(it->second, access == Access::kReadWrite);
    return kOsOk;
  }
  int CreateAnew(const std::string& path, Share, std::unique_ptr<NewFile>* out) override {
    *out = std::make_unique<MemoryNewFile>(*this, path);
    return kOsOk;
  }
  int AppendAnew(const std::string& path, std::span<const uint8_t> bytes) override {
    auto fresh = std::make_shared<std::vector<uint8_t>>();
    if (auto it = files.find(path); it != files.end()) *fresh = *it->second;
    fresh->insert(fresh->end(), bytes.begin(), bytes.end());
    files[path] = std::move(fresh);
    return kOsOk;
  }
  int CreateTemporary(const std::string& prefix, std::string* path,
                      std::unique_ptr<File>* out) override {
    *path = "/tmp/" + prefix + std::to_string(++temporaries_);
    // As on the disk, the file has no name left once it is made: only the
    // handle holds it.
    *out = std::make_unique<MemoryFile>(std::make_shared<std::vector<uint8_t>>(), true);
    return kOsOk;
  }
  int Delete(const std::string& path) override {
    return files.erase(path) != 0 ? kOsOk : kOsFileNotFound;
  }
  int Rename(const std::string& from, const std::string& to) override {
    auto it = files.find(from);
    if (it == files.end()) return kOsFileNotFound;
    Bytes bytes = it->second;
    files.erase(it);
    files[to] = std::move(bytes);
    return kOsOk;
  }
  bool Exists(const std::string& path) override { return files.count(path) != 0; }
  bool IsRegularFile(const std::string& path) override { return Exists(path); }
  std::optional<std::string> FindIgnoringCase(const std::string& dir,
                                              const std::string& name) override {
    const std::string want = Lower(dir.empty() ? name : dir + "/" + name);
    for (const auto& [path, bytes] : files) {
      if (Lower(path) == want) return dir.empty() ? path : path.substr(dir.size() + 1);
    }
    return std::nullopt;
  }

 private:
  class MemoryFile : public File {
   public:
    MemoryFile(Bytes bytes, bool writable) : bytes_(std::move(bytes)), writable_(writable) {}
    IoResult ReadAt(uint64_t offset, std::span<uint8_t> out) override {
      if (offset >= bytes_->size()) return {};
      size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), bytes_->size() - offset));
      std::memcpy(out.data(), bytes_->data() + offset, n);
      return IoResult{kOsOk, n};
    }
    IoResult WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
      if (!writable_) return IoResult{kOsAccessDenied, 0};
      if (data.empty()) return {};
      if (bytes_->size() < offset + data.size()) bytes_->resize(offset + data.size());
      std::memcpy(bytes_->data() + offset, data.data(), data.size());
      return IoResult{kOsOk, data.size()};
    }
    int Truncate(uint64_t size) override {
      if (!writable_) return kOsAccessDenied;
      bytes_->resize(size);
      return kOsOk;
    }
    uint64_t Size(int* os_code) override {
      if (os_code != nullptr) *os_code = kOsOk;
      return bytes_->size();
    }
    // Valid while the file is not written, as the tables never are.
    std::span<const uint8_t> MapReadOnly() override { return *bytes_; }

   private:
    Bytes bytes_;
    bool writable_;
  };

  // A new buffer that takes the name's place when put under it.
  class MemoryNewFile : public NewFile {
   public:
    MemoryNewFile(MemoryFileSystem& fs, std::string path)
        : fs_(fs), path_(std::move(path)), file_(bytes_, true) {}
    IoResult ReadAt(uint64_t offset, std::span<uint8_t> out) override {
      return file_.ReadAt(offset, out);
    }
    IoResult WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
      return file_.WriteAt(offset, data);
    }
    int Truncate(uint64_t size) override { return file_.Truncate(size); }
    uint64_t Size(int* os_code) override { return file_.Size(os_code); }
    std::span<const uint8_t> MapReadOnly() override { return file_.MapReadOnly(); }
    int PutUnderName() override {
      fs_.files[path_] = bytes_;
      return kOsOk;
    }

   private:
    MemoryFileSystem& fs_;
    std::string path_;
    Bytes bytes_ = std::make_shared<std::vector<uint8_t>>();  // before file_, which shares it
    MemoryFile file_;
  };

  static std::string Lower(std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  }

  int temporaries_ = 0;
};

}  // namespace platform::run
