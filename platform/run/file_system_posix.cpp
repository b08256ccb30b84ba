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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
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
    case EFBIG:  // past the file-size limit: no more room for this file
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

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The code of a failed open of a file the run writes: a name that is a
// symbolic link is refused as access denied.
int OsCodeForWriting(int err, const std::string& path) {
  struct stat st;
  if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return kOsAccessDenied;
  return OsCodeForPath(err, path);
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

// Whether the file is the root of a mount: a file mounted over its name (a
// bind mount) is another name for a file elsewhere.
bool IsMountedOver(int fd) {
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0) return false;
  return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// The identities (device and inode) of the files the run holds through Open.
// Shared by the file system and its files, so that either may go first.
class HeldFiles {
 public:
  using Id = std::pair<dev_t, ino_t>;
  void Add(Id id) { ids_.push_back(id); }
  void Remove(Id id) {
    auto it = std::find(ids_.begin(), ids_.end(), id);
    if (it != ids_.end()) ids_.erase(it);
  }
  bool Holds(Id id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }
  bool Holds(const struct stat& st) const { return Holds(Id{st.st_dev, st.st_ino}); }

 private:
  std::vector<Id> ids_;
};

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
    IoResult r;
    while (r.bytes < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + r.bytes, out.size() - r.bytes,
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

  IoResult WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    IoResult r;
    while (r.bytes < data.size()) {
      ssize_t n = ::pwrite(fd_, data.data() + r.bytes, data.size() - r.bytes,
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

  int Truncate(uint64_t size) override {
    int rc;
    do {
      rc = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? kOsOk : OsCodeFromErrno(errno);
  }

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

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(std::function<void()> between_look_and_open = {})
      : between_look_and_open_(std::move(between_look_and_open)) {}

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

  int Create(const std::string& path, Share share, std::unique_ptr<File>* out) override {
    // No O_TRUNC: the file is emptied only once the lock is held.
    std::unique_ptr<PosixFile> file;
    if (int code = OpenToWrite(path, O_RDWR | O_CREAT, &file); code != kOsOk) return code;
    if (int err = LockRetrying(file->fd(), share == Share::kExclusive ? LOCK_EX : LOCK_SH); err != 0)
      return OsCodeFromErrno(err);
    if (int code = file->Truncate(0); code != kOsOk) return code;
    *out = std::move(file);
    return kOsOk;
  }

  int OpenForAppend(const std::string& path, std::unique_ptr<File>* out) override {
    std::unique_ptr<PosixFile> file;
    if (int code = OpenToWrite(path, O_WRONLY | O_CREAT | O_APPEND, &file); code != kOsOk)
      return code;
    *out = std::move(file);
    return kOsOk;
  }

  int EmptyExisting(const std::string& path) override {
    std::unique_ptr<PosixFile> file;
    if (int code = OpenToWrite(path, O_WRONLY, &file); code != kOsOk) return code;
    if (int err = LockRetrying(file->fd(), LOCK_SH); err != 0) return OsCodeFromErrno(err);
    return file->Truncate(0);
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

  bool HoldsFileOf(int fd) override {
    struct stat st;
    return ::fstat(fd, &st) == 0 && held_->Holds(st);
  }

  bool IsFileOf(int fd, const std::string& path) override {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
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
    const int opened = OpenRetrying("/proc/self/fd/" + std::to_string(looked), O_RDONLY | O_NOCTTY);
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

  // Opens a file the run writes, into *fd. Never through a symbolic link
  // (also a dangling one, which O_CREAT would otherwise follow to create its
  // target), never blocking on a FIFO or a device and never taking a
  // controlling terminal. What is not a regular file is refused before it is
  // opened, and again after (the name may change in between); so are a file
  // that grants nobody write permission, a file with other names (hard links,
  // a mount over the name) and a file the run holds as a table: access denied,
  // before a byte of the file changes.
  int OpenToWrite(const std::string& path, int flags, std::unique_ptr<PosixFile>* out) const {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return kOsAccessDenied;
    const int fd = OpenRetrying(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return OsCodeForWriting(errno, path);
    auto file = std::make_unique<PosixFile>(fd);  // closes it on a refusal
    if (::fstat(fd, &st) != 0) return OsCodeFromErrno(errno);
    if (!S_ISREG(st.st_mode) || GrantsNoWrite(st) || st.st_nlink > 1 || IsMountedOver(fd) ||
        held_->Holds(st))
      return kOsAccessDenied;
    if (int code = ClearNonBlocking(fd); code != kOsOk) return code;
    *out = std::move(file);
    return kOsOk;
  }

  // Six letters and digits from a number, for the name a nameless file shows.
  static std::string NameFromNumber(uint64_t n) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out(6, '0');
    for (size_t i = out.size(); i-- > 0; n /= 36) out[i] = kDigits[n % 36];
    return out;
  }

  std::shared_ptr<HeldFiles> held_ = std::make_shared<HeldFiles>();
  std::function<void()> between_look_and_open_;
};

}  // namespace

std::unique_ptr<FileSystem> MakePosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

std::unique_ptr<FileSystem> MakePosixFileSystemPausingBeforeOpen(
    std::function<void()> between_look_and_open) {
  return std::make_unique<PosixFileSystem>(std::move(between_look_and_open));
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
