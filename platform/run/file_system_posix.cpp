// The real file layer on Linux. The only file of the run that includes the
// POSIX file headers.
//
// Exclusive use is flock(LOCK_EX | LOCK_NB) and shared use flock(LOCK_SH |
// LOCK_NB), taken right after the open and held by the open file description
// until it is closed, so a second open of the same file, in this process or
// another, fails while the first one holds it. Every system call that can be
// interrupted is repeated on EINTR here, never in the callers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/run/file_system.h"
#include "platform/run/value.h"

namespace platform::run {

int OsCodeFromErrno(int err) {
  switch (err) {
    case 0:
      return kOsOk;
    case ENOENT:
      return kOsFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return kOsPathNotFound;
    case EMFILE:
    case ENFILE:
      return kOsTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kOsAccessDenied;
    case EWOULDBLOCK:  // a lock held elsewhere (EAGAIN is the same value)
    case ETXTBSY:
    case EBUSY:
      return kOsSharingViolation;
    case EBADF:
      return 6;  // invalid handle
    case ENOMEM:
      return 8;  // not enough memory
    case EXDEV:
      return 17;  // not the same device
    case EIO:
      return 31;  // device not functioning
    case EEXIST:
      return 80;  // file exists
    case EINVAL:
      return 87;  // invalid parameter
    case ENOSPC:
    case EDQUOT:
    case EFBIG:    // past the file-size limit: no more room for this file
      return 112;  // disk full
    case ENAMETOOLONG:
      return 206;  // name too long
    case ENOTEMPTY:
      return 145;  // directory not empty
    default:
      return 31;
  }
}

namespace {

// A missing file in a missing directory is "path not found" (3), as the
// codes the run shows distinguish the two where Linux does not.
int OsCodeForPath(int err, const std::string& path) {
  if (err == ENOENT) {
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      struct stat st;
      std::string dir = path.substr(0, slash);
      if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kOsPathNotFound;
    }
  }
  return OsCodeFromErrno(err);
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  return OpenRetrying(path.c_str(), flags, mode);
}

int LockRetrying(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Write permission for nobody counts as the read-only attribute, for root too.
bool GrantsNoWrite(const struct stat& st) { return (st.st_mode & 0222) == 0; }

int ClearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return OsCodeFromErrno(errno);
  return kOsOk;
}

constexpr int kOsDiskFull = 112;

// A descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The inode behind a descriptor, to open again without its name.
struct ProcPath {
  explicit ProcPath(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
  char text[32];
};

// The directory part of a path ("." for none), without memory asked.
struct DirectoryOf {
  explicit DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
      std::strcpy(text, ".");
    } else if (slash == 0) {
      std::strcpy(text, "/");
    } else if (slash < sizeof text) {
      std::memcpy(text, path.data(), slash);
      text[slash] = '\0';
    } else {
      too_long = true;
    }
  }
  char text[PATH_MAX];
  bool too_long = false;
};

// The name a new file bears for a moment, in the directory of the name it is
// made for, before it is renamed over it: "." + that name + "." + six
// letters and digits.
class TemporaryName {
 public:
  bool Make(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    if (path.size() + 9 > sizeof text_) return false;
    std::memcpy(text_, path.data(), base);
    size_t n = base;
    text_[n++] = '.';
    std::memcpy(text_ + n, path.data() + base, path.size() - base);
    n += path.size() - base;
    text_[n++] = '.';
    letters_ = n;
    text_[n + 6] = '\0';
    Randomize();
    return true;
  }
  void Randomize() {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint8_t bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
      struct timespec now {};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 20);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(mix >>= 5);
    }
    for (size_t i = 0; i < sizeof bytes; ++i) text_[letters_ + i] = kDigits[bytes[i] % 36];
  }
  const char* c_str() const { return text_; }

 private:
  char text_[PATH_MAX + 16] = {};
  size_t letters_ = 0;
};

IoResult ReadAtRetrying(int fd, uint64_t offset, std::span<uint8_t> out) {
  IoResult r;
  while (r.bytes < out.size()) {
    ssize_t n = ::pread(fd, out.data() + r.bytes, out.size() - r.bytes,
                        static_cast<off_t>(offset + r.bytes));
    if (n < 0) {
      if (errno == EINTR) continue;
      r.os_code = OsCodeFromErrno(errno);
      break;
    }
    if (n == 0) break;  // end of file: a short read without a code
    r.bytes += static_cast<size_t>(n);
  }
  return r;
}

IoResult WriteAtRetrying(int fd, uint64_t offset, std::span<const uint8_t> data) {
  IoResult r;
  while (r.bytes < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + r.bytes, data.size() - r.bytes,
                         static_cast<off_t>(offset + r.bytes));
    if (n < 0) {
      if (errno == EINTR) continue;
      r.os_code = OsCodeFromErrno(errno);
      break;
    }
    if (n == 0) break;
    r.bytes += static_cast<size_t>(n);
  }
  return r;
}

int TruncateRetrying(int fd, uint64_t size) {
  int rc;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? kOsOk : OsCodeFromErrno(errno);
}

// Copies the whole content of `from` to `to` from `at` on, through a buffer on
// the stack. A write that stops short without a code is a full disk.
int CopyContent(int from, int to, uint64_t at, uint64_t* end) {
  uint8_t piece[8192];
  for (uint64_t offset = 0;;) {
    const IoResult r = ReadAtRetrying(from, offset, piece);
    if (r.os_code != kOsOk) return r.os_code;
    if (r.bytes == 0) break;
    const IoResult w = WriteAtRetrying(to, at + offset, std::span<const uint8_t>(piece, r.bytes));
    if (w.os_code != kOsOk) return w.os_code;
    if (w.bytes != r.bytes) return kOsDiskFull;
    offset += r.bytes;
    if (end != nullptr) *end = at + offset;
  }
  return kOsOk;
}

// The identities (device and inode) of the files the run holds through Open,
// and of the guarded names as they were last looked at. Shared by the file
// system and its files, so that either may go first.
class HeldFiles {
 public:
  using Id = std::pair<dev_t, ino_t>;
  void Add(Id id) {
    ids_.push_back(id);
    // A table opens: the guarded names may stand for other files by now.
    LookAtGuarded();
  }
  void Remove(Id id) {
    auto it = std::find(ids_.begin(), ids_.end(), id);
    if (it != ids_.end()) ids_.erase(it);
  }
  void Guard(std::vector<std::string> paths) {
    paths_ = std::move(paths);
    guarded_.assign(paths_.size(), std::nullopt);
    LookAtGuarded();
  }
  bool Guards(const struct stat& st) const {
    const Id id{st.st_dev, st.st_ino};
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end() ||
           std::find(guarded_.begin(), guarded_.end(), std::optional<Id>(id)) != guarded_.end();
  }

 private:
  void LookAtGuarded() {
    for (size_t i = 0; i < paths_.size(); ++i) {
      struct stat st;
      if (::stat(paths_[i].c_str(), &st) == 0)
        guarded_[i] = Id{st.st_dev, st.st_ino};
      else
        guarded_[i].reset();
    }
  }

  std::vector<Id> ids_;
  std::vector<std::string> paths_;
  std::vector<std::optional<Id>> guarded_;
};

// What bears the name of a file the run writes, looked at without following
// a link and without opening the file itself.
struct Look {
  Fd path_fd;  // O_PATH; not ok when nothing bears the name
  struct stat st {};
  bool mount_root = false;
  bool exists() const { return path_fd.ok(); }
};

// A new file on its way to a name.
struct Replacement {
  Look look;
  int lock = LOCK_EX;
  TemporaryName temporary;
  bool named = false;     // the temporary name bears the new file
  bool in_place = false;  // the name cannot be replaced: the looked-at inode is written
  bool direct = false;    // in place, and the writes go straight to that inode
  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() {
    if (named) ::unlink(temporary.c_str());
  }
};

// The very inode that was looked at, opened through its O_PATH descriptor.
// Without /proc it is opened by the name and taken only when it is still that
// inode.
int ReopenLooked(const Look& look, const std::string& path, int flags, Fd* out) {
  ProcPath proc(look.path_fd.get());
  Fd fd(OpenRetrying(proc.text, flags | O_NOCTTY | O_NONBLOCK));
  if (!fd.ok() && (errno == ENOENT || errno == ENOTDIR)) {
    fd.Reset(OpenRetrying(path.c_str(), flags | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat was, is;
    if (fd.ok() && (::fstat(look.path_fd.get(), &was) != 0 || ::fstat(fd.get(), &is) != 0 ||
                    was.st_dev != is.st_dev || was.st_ino != is.st_ino))
      return kOsAccessDenied;
  }
  if (!fd.ok()) return OsCodeFromErrno(errno);
  *out = std::move(fd);
  return kOsOk;
}

// The inode that was looked at, opened read-write and locked, for writing in
// place.
int OpenInPlace(const Replacement& r, const std::string& path, Fd* out) {
  Fd fd;
  if (int code = ReopenLooked(r.look, path, O_RDWR, &fd); code != kOsOk) return code;
  if (int err = LockRetrying(fd.get(), r.lock); err != 0) return OsCodeFromErrno(err);
  if (int code = ClearNonBlocking(fd.get()); code != kOsOk) return code;
  *out = std::move(fd);
  return kOsOk;
}

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd, bool regular = true) : fd_(fd), regular_(regular) {}
  ~PosixFile() override {
    if (map_ != nullptr) ::munmap(map_, map_size_);
    if (held_) held_->Remove(id_);
    if (!remove_name_.empty()) {
      // A name the directory would not let go at once: whatever happens to
      // the name, the bytes go.
      int rc;
      do {
        rc = ::ftruncate(fd_, 0);
      } while (rc != 0 && errno == EINTR);
    }
    ::close(fd_);  // releases the lock
    if (!remove_name_.empty()) ::unlink(remove_name_.c_str());
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  IoResult ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    return ReadAtRetrying(fd_, offset, out);
  }
  IoResult WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    return WriteAtRetrying(fd_, offset, data);
  }
  int Truncate(uint64_t size) override { return TruncateRetrying(fd_, size); }

  uint64_t Size(int* os_code) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      if (os_code) *os_code = OsCodeFromErrno(errno);
      return 0;
    }
    if (os_code) *os_code = kOsOk;
    return static_cast<uint64_t>(st.st_size);
  }

  std::span<const uint8_t> MapReadOnly() override {
    if (map_ != nullptr) return {static_cast<const uint8_t*>(map_), map_size_};
    uint64_t size = Size(nullptr);
    if (size == 0) return {};
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return {};
    map_ = p;
    map_size_ = size;
    return {static_cast<const uint8_t*>(map_), map_size_};
  }

  bool regular() const override { return regular_; }
  int fd() const { return fd_; }

  // Counted among the files the run holds until it is closed.
  void Hold(std::shared_ptr<HeldFiles> held, HeldFiles::Id id) {
    held_ = std::move(held);
    id_ = id;
    held_->Add(id_);
  }
  // Removed by this name when closed.
  void RemoveNameOnClose(std::string name) { remove_name_ = std::move(name); }

 private:
  int fd_;
  bool regular_;
  void* map_ = nullptr;
  size_t map_size_ = 0;
  std::shared_ptr<HeldFiles> held_;
  HeldFiles::Id id_{};
  std::string remove_name_;
};

class PosixFileSystem;

// A file made anew (CreateAnew): the new file until it is put under its name,
// then the file that bears the name.
class PosixNewFile final : public NewFile {
 public:
  PosixNewFile(PosixFileSystem& fs, std::string path, std::unique_ptr<Replacement> r, int fd)
      : fs_(fs), path_(std::move(path)), r_(std::move(r)), file_(std::make_unique<PosixFile>(fd)) {}
  IoResult ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    return file_->ReadAt(offset, out);
  }
  IoResult WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    return file_->WriteAt(offset, data);
  }
  int Truncate(uint64_t size) override { return file_->Truncate(size); }
  uint64_t Size(int* os_code) override { return file_->Size(os_code); }
  std::span<const uint8_t> MapReadOnly() override { return file_->MapReadOnly(); }
  int PutUnderName() override;

 private:
  PosixFileSystem& fs_;
  std::string path_;
  std::unique_ptr<Replacement> r_;
  std::unique_ptr<PosixFile> file_;
};

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(WriteHooks hooks = {}, std::function<void()> between_look_and_open = {})
      : hooks_(std::move(hooks)), between_look_and_open_(std::move(between_look_and_open)) {}

  int Open(const std::string& path, Access access, Share share,
           std::unique_ptr<File>* out) override {
    int fd = -1;
    struct stat st;
    if (int code = OpenToRead(path, &fd, &st); code != kOsOk) return code;
    auto file = std::make_unique<PosixFile>(fd, S_ISREG(st.st_mode));
    if (S_ISDIR(st.st_mode)) return kOsAccessDenied;
    if (!S_ISREG(st.st_mode)) {
      *out = std::move(file);
      return kOsOk;
    }
    if (access == Access::kReadWrite && GrantsNoWrite(st)) return kOsAccessDenied;
    if (access == Access::kReadWrite && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
      return OsCodeFromErrno(errno);
    if (int err = LockRetrying(fd, share == Share::kExclusive ? LOCK_EX : LOCK_SH); err != 0)
      return OsCodeFromErrno(err);
    file->Hold(held_, {st.st_dev, st.st_ino});
    *out = std::move(file);
    return kOsOk;
  }

  int CreateAnew(const std::string& path, Share share, std::unique_ptr<NewFile>* out) override {
    return MakeAnew(path, share, /*nameless=*/true, out);
  }

  // A file that bears the name at once is made under its temporary name, so
  // that its descriptor shows the name it goes on to bear (/proc/self/fd).
  int Create(const std::string& path, Share share, std::unique_ptr<File>* out) override {
    std::unique_ptr<NewFile> file;
    if (int code = MakeAnew(path, share, /*nameless=*/false, &file); code != kOsOk) return code;
    if (int code = file->PutUnderName(); code != kOsOk) return code;
    *out = std::move(file);
    return kOsOk;
  }

  int MakeAnew(const std::string& path, Share share, bool nameless, std::unique_ptr<NewFile>* out) {
    auto r = std::make_unique<Replacement>();
    r->lock = share == Share::kExclusive ? LOCK_EX : LOCK_SH;
    Fd fd;
    if (int code = Begin(path, r.get(), &fd, /*must_exist=*/false, nameless); code != kOsOk)
      return code;
    if (r->in_place && !fd.ok()) {
      // The new content waits in a nameless file elsewhere, so that the file
      // in place is emptied only when it is put under the name; where none
      // can be made it is written straight away.
      if (int code = TemporaryInTmpdir(&fd); code != kOsOk) {
        if (int open_code = OpenInPlace(*r, path, &fd); open_code != kOsOk) return open_code;
        if (int cut = TruncateRetrying(fd.get(), 0); cut != kOsOk) return cut;
        r->direct = true;
      }
    }
    *out = std::make_unique<PosixNewFile>(*this, path, std::move(r), fd.release());
    return kOsOk;
  }

  int AppendAnew(const std::string& path, std::span<const uint8_t> bytes) override {
    Replacement r;
    Fd fd;
    if (int code = Begin(path, &r, &fd); code != kOsOk) return code;
    uint64_t end = 0;
    if (r.in_place) {
      // Written in place only the bytes are added, at the end.
      if (int code = OpenInPlace(r, path, &fd); code != kOsOk) return code;
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) return OsCodeFromErrno(errno);
      end = static_cast<uint64_t>(st.st_size);
    } else if (r.look.exists()) {
      Fd old;
      if (int code = ReopenLooked(r.look, path, O_RDONLY, &old); code != kOsOk) return code;
      if (int code = CopyContent(old.get(), fd.get(), 0, &end); code != kOsOk) return code;
    }
    const IoResult w = WriteAtRetrying(fd.get(), end, bytes);
    if (w.os_code != kOsOk) return w.os_code;
    if (w.bytes != bytes.size()) return kOsDiskFull;
    if (r.in_place) return kOsOk;
    Fd in_place;
    return Put(path, &r, fd.get(), &in_place);
  }

  int EmptyExisting(const std::string& path) override {
    Replacement r;
    r.lock = LOCK_SH;
    Fd fd;
    if (int code = Begin(path, &r, &fd, /*must_exist=*/true); code != kOsOk) return code;
    if (r.in_place) {
      if (int code = OpenInPlace(r, path, &fd); code != kOsOk) return code;
      return TruncateRetrying(fd.get(), 0);
    }
    Fd in_place;
    return Put(path, &r, fd.get(), &in_place);
  }

  int CreateTemporary(const std::string& prefix, std::string* path,
                      std::unique_ptr<File>* out) override {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    if (dir.back() != '/') dir += '/';
    std::string name_template = dir + prefix + "XXXXXX";
    *path = name_template;
    // A file that never has a name: nothing in the directory, whatever the
    // directory allows (an append-only one refuses every removal).
    int fd = OpenRetrying(dir, O_TMPFILE | O_RDWR | O_EXCL, 0600);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) == 0) *path = dir + prefix + NameFromNumber(st.st_ino);
      *out = std::make_unique<PosixFile>(fd);
      return kOsOk;
    }
    // EISDIR and EOPNOTSUPP: the file system (or the kernel) cannot make a
    // nameless file; a named one is made and its name removed at once.
    if (errno != EISDIR && errno != EOPNOTSUPP) return OsCodeForPath(errno, name_template);
    std::vector<char> buf(name_template.begin(), name_template.end());
    buf.push_back('\0');
    do {
      fd = ::mkostemp(buf.data(), O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return OsCodeForPath(errno, name_template);
    *path = buf.data();
    auto file = std::make_unique<PosixFile>(fd);
    if (::unlink(buf.data()) != 0) file->RemoveNameOnClose(*path);
    *out = std::move(file);
    return kOsOk;
  }

  int Delete(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return OsCodeForPath(errno, path);
    return kOsOk;
  }

  int Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return OsCodeForPath(errno, from);
    return kOsOk;
  }

  bool Exists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  bool IsRegularFile(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  std::optional<std::string> FindIgnoringCase(const std::string& dir,
                                              const std::string& name) override {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return std::nullopt;
    std::optional<std::string> best;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view entry = e->d_name;
      if (entry == name) {
        best = std::string(entry);
        break;
      }
      if (EqualsIgnoreCaseAscii(entry, name) && (!best || entry < *best)) best = std::string(entry);
    }
    ::closedir(d);
    return best;
  }

  void Guard(std::vector<std::string> paths) override { held_->Guard(std::move(paths)); }

  bool IsGuarded(int fd) override {
    struct stat st;
    return ::fstat(fd, &st) == 0 && held_->Guards(st);
  }

 private:
  // Opens an existing file for reading into *fd, with its status in *st.
  // Read-only whatever the use: no descriptor of the run that can write ever
  // points at a file it only reads. The file's kind is known before it is
  // opened: the name is first taken without opening the file (O_PATH, which
  // no FIFO, device or lease holder notices), and only a regular file is
  // then opened, the very inode looked at, through its descriptor, so that a
  // FIFO or a device put under the name meanwhile is never opened. Anything
  // else stays held by the O_PATH descriptor alone, for its reader to refuse.
  // The open blocks as any open does: it waits for a process that holds a
  // lease on the file (a file server's oplock or delegation) to let it go.
  int OpenToRead(const std::string& path, int* fd, struct stat* st) const {
    const int looked = OpenRetrying(path, O_PATH);
    if (looked < 0) return OsCodeForPath(errno, path);
    if (::fstat(looked, st) != 0) {
      const int err = errno;
      ::close(looked);
      return OsCodeFromErrno(err);
    }
    if (!S_ISREG(st->st_mode)) {
      *fd = looked;
      return kOsOk;
    }
    if (between_look_and_open_) between_look_and_open_();
    const int opened = OpenRetrying(ProcPath(looked).text, O_RDONLY | O_NOCTTY);
    const int err = errno;
    ::close(looked);
    if (opened >= 0) {
      *fd = opened;
      return kOsOk;
    }
    // Without /proc, or without a descriptor to spare for the second open
    // (the O_PATH one is closed now), the file is opened by its name, as a
    // single open that does not block.
    if (err == ENOENT || err == ENOTDIR || err == EMFILE || err == ENFILE)
      return OpenToReadByName(path, fd, st);
    return OsCodeFromErrno(err);
  }

  // The open by name: without blocking, so that a FIFO put under the name
  // waits for no writer and a device opens without waiting for a carrier.
  static int OpenToReadByName(const std::string& path, int* fd, struct stat* st) {
    int got = OpenRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    // A socket (or a device without a driver) cannot be opened at all; it is
    // only looked at, so that its reader can refuse it like any non-file.
    if (got < 0 && (errno == ENXIO || errno == ENODEV)) got = OpenRetrying(path, O_PATH);
    if (got < 0) return OsCodeForPath(errno, path);
    int code = kOsOk;
    if (::fstat(got, st) != 0)
      code = OsCodeFromErrno(errno);
    else if (S_ISREG(st->st_mode))
      code = ClearNonBlocking(got);
    if (code != kOsOk) {
      ::close(got);
      return code;
    }
    *fd = got;
    return kOsOk;
  }

  friend class PosixNewFile;

  // Looks at what bears the name of a file the run writes: without following
  // a link, without opening it (O_PATH), without blocking. kOsOk with nothing
  // in look->path_fd when nothing bears the name.
  int LookAt(const std::string& path, Look* look) const {
    Fd fd(OpenRetrying(path.c_str(), O_PATH | O_NOFOLLOW));
    if (!fd.ok()) return errno == ENOENT ? kOsOk : OsCodeForPath(errno, path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return OsCodeFromErrno(errno);
    if (hooks_.looked) {
      uint64_t device = st.st_dev, inode = st.st_ino;
      hooks_.looked(path, &device, &inode);
      st.st_dev = static_cast<dev_t>(device);
      st.st_ino = static_cast<ino_t>(inode);
    }
    // A symbolic link, a FIFO, a socket, a device or a directory; a
    // read-only file; a table under another name.
    if (!S_ISREG(st.st_mode) || GrantsNoWrite(st) || held_->Guards(st)) return kOsAccessDenied;
    ProcPath proc(fd.get());
    if (::faccessat(AT_FDCWD, proc.text, W_OK, AT_EACCESS) != 0 &&
        (errno != ENOENT ||
         ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0))
      return OsCodeFromErrno(errno);
    struct statx sx;
    look->mount_root = ::statx(fd.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
                       (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                       (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    look->st = st;
    look->path_fd = std::move(fd);
    return kOsOk;
  }

  // The checks of the name, then the new file in its directory, locked, in
  // *fd; or, for a name that cannot be replaced, r->in_place and nothing in
  // *fd.
  int Begin(const std::string& path, Replacement* r, Fd* fd, bool must_exist = false,
            bool nameless = true) const {
    if (int code = LookAt(path, &r->look); code != kOsOk) return code;
    const bool exists = r->look.exists();
    if (must_exist && !exists) return OsCodeForPath(ENOENT, path);
    if (exists) {
      // Another process's lock on the file there, tried on that same inode.
      Fd probe;
      if (int code = ReopenLooked(r->look, path, O_RDONLY, &probe); code != kOsOk) return code;
      if (int err = LockRetrying(probe.get(), r->lock); err != 0) return OsCodeFromErrno(err);
    }
    if (exists && r->look.mount_root) {
      r->in_place = true;
      return kOsOk;
    }
    // A file in place of another takes its mode; a file of a new name the
    // mode the umask leaves, as any created file.
    const mode_t mode = exists ? (r->look.st.st_mode & 07777) : 0666;
    // A nameless file is linked in through /proc; without it only a process
    // that may link any descriptor could, so a temporary name is taken.
    const bool linkable = ::access("/proc/self/fd", F_OK) == 0;
    const int code = MakeInDirectory(path, mode, nameless && linkable && !hooks_.named_only, r, fd);
    if (code == kOsAccessDenied && exists) {
      // The directory takes no new entry, the file may be written.
      fd->Reset();
      r->in_place = true;
      return kOsOk;
    }
    if (code != kOsOk) return code;
    if (exists && (r->look.st.st_uid != ::geteuid() || r->look.st.st_gid != ::getegid()))
      (void)!::fchown(fd->get(), r->look.st.st_uid, r->look.st.st_gid);
    return kOsOk;
  }

  // A new file in the directory of `path`: nameless where the file system
  // can make one, else under a temporary name made with O_EXCL.
  int MakeInDirectory(const std::string& path, mode_t mode, bool nameless, Replacement* r,
                      Fd* out) const {
    const DirectoryOf dir(path);
    if (dir.too_long || !r->temporary.Make(path)) return OsCodeFromErrno(ENAMETOOLONG);
    Fd fd(nameless ? OpenRetrying(dir.text, O_TMPFILE | O_RDWR, mode) : -1);
    if (!nameless) errno = EOPNOTSUPP;
    if (!fd.ok() && (errno == EISDIR || errno == EOPNOTSUPP)) {
      for (int tries = 0; tries < 100 && !fd.ok(); ++tries) {
        fd.Reset(OpenRetrying(r->temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
        if (fd.ok()) r->named = true;
        if (!fd.ok() && errno != EEXIST) break;
        if (!fd.ok()) r->temporary.Randomize();
      }
    }
    if (!fd.ok()) return OsCodeForPath(errno, path);
    // The mode of the file it replaces, whatever the umask took away.
    if (r->look.exists() && ::fchmod(fd.get(), mode) != 0) return OsCodeFromErrno(errno);
    if (int err = LockRetrying(fd.get(), r->lock); err != 0) return OsCodeFromErrno(err);
    *out = std::move(fd);
    return kOsOk;
  }

  // A nameless file in the system's temporary directory.
  static int TemporaryInTmpdir(Fd* out) {
    const char* tmpdir = std::getenv("TMPDIR");
    Fd fd(OpenRetrying(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp",
                       O_TMPFILE | O_RDWR | O_EXCL, 0600));
    if (!fd.ok()) return OsCodeFromErrno(errno);
    *out = std::move(fd);
    return kOsOk;
  }

  // Puts the new file `fd` under the name: linked in under its temporary
  // name and renamed over the name. A name that turns out to be a mount point
  // gets the content in place; *in_place then holds that file.
  int Put(const std::string& path, Replacement* r, int fd, Fd* in_place) const {
    if (r->direct) return kOsOk;
    // A mount point (EBUSY), or a directory that takes no new entry or lets
    // no entry go, where the file there may be written.
    const auto cannot_replace = [r](int err) {
      return r->look.exists() && (err == EBUSY || err == EPERM || err == EACCES);
    };
    if (!r->in_place) {
      int err = 0;
      for (int tries = 0; !r->named && err == 0 && tries < 100; ++tries) {
        ProcPath proc(fd);
        if (::linkat(AT_FDCWD, proc.text, AT_FDCWD, r->temporary.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT &&
             ::linkat(fd, "", AT_FDCWD, r->temporary.c_str(), AT_EMPTY_PATH) == 0)) {
          r->named = true;
        } else if (errno == EEXIST) {
          r->temporary.Randomize();
        } else {
          err = errno;
        }
      }
      if (!r->named && err == 0) err = EEXIST;
      if (r->named) {
        if (hooks_.before_put) hooks_.before_put(path);
        if (::rename(r->temporary.c_str(), path.c_str()) == 0) {
          r->named = false;
          return kOsOk;
        }
        err = errno;
        ::unlink(r->temporary.c_str());
        r->named = false;
      }
      if (!cannot_replace(err)) return OsCodeForPath(err, path);
      r->in_place = true;
    } else if (hooks_.before_put) {
      hooks_.before_put(path);
    }
    Fd target;
    if (int code = OpenInPlace(*r, path, &target); code != kOsOk) return code;
    if (int code = TruncateRetrying(target.get(), 0); code != kOsOk) return code;
    if (int code = CopyContent(fd, target.get(), 0, nullptr); code != kOsOk) return code;
    *in_place = std::move(target);
    return kOsOk;
  }

  // Six letters and digits from a number, for the name a nameless file shows.
  static std::string NameFromNumber(uint64_t n) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out(6, '0');
    for (size_t i = out.size(); i-- > 0; n /= 36) out[i] = kDigits[n % 36];
    return out;
  }

  WriteHooks hooks_;
  std::shared_ptr<HeldFiles> held_ = std::make_shared<HeldFiles>();
  std::function<void()> between_look_and_open_;
};

int PosixNewFile::PutUnderName() {
  if (!r_) return kOsOk;  // already there
  Fd in_place;
  const int code = fs_.Put(path_, r_.get(), file_->fd(), &in_place);
  if (in_place.ok()) file_ = std::make_unique<PosixFile>(in_place.release());
  if (code != kOsOk) return code;
  // Under its name the file needs nothing of the old one: its descriptor
  // goes, and the file takes the lowest number free, as a plain open would.
  r_.reset();
  const int lowest = ::fcntl(file_->fd(), F_DUPFD_CLOEXEC, 0);
  if (lowest >= 0 && lowest < file_->fd())
    file_ = std::make_unique<PosixFile>(lowest);
  else if (lowest >= 0)
    ::close(lowest);
  return kOsOk;
}

}  // namespace

std::unique_ptr<FileSystem> MakePosixFileSystem(WriteHooks hooks) {
  return std::make_unique<PosixFileSystem>(std::move(hooks));
}

std::unique_ptr<FileSystem> MakePosixFileSystemPausingBeforeOpen(
    std::function<void()> between_look_and_open) {
  return std::make_unique<PosixFileSystem>(WriteHooks{}, std::move(between_look_and_open));
}

namespace {

// A descriptor through which nothing is written: /dev/null, or where it
// cannot be opened (an empty /dev in a container) the root directory, which
// refuses every write.
int OpenNothing(int flags) {
  const int fd = ::open("/dev/null", flags);
  if (fd >= 0) return fd;
  return ::open("/", O_RDONLY | O_DIRECTORY | (flags & O_CLOEXEC));
}

// Puts `from` on the number `fd` (dup2 clears close-on-exec there) and
// closes `from`, unless it already is that number.
void MoveOnto(int from, int fd) {
  if (from < 0 || from == fd) return;
  ::dup2(from, fd);
  ::close(from);
}

}  // namespace

void PutNullOn(int fd) { MoveOnto(OpenNothing(O_WRONLY | O_CLOEXEC), fd); }

void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free number, which is fd: the lower ones are open.
    MoveOnto(OpenNothing(fd == 0 ? O_RDONLY : O_WRONLY), fd);
  }
}

bool IsReadWriteRegularFile(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  struct stat st;
  return flags != -1 && (flags & O_ACCMODE) == O_RDWR && ::fstat(fd, &st) == 0 &&
         S_ISREG(st.st_mode);
}

}  // namespace platform::run
