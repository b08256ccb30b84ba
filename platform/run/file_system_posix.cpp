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

// A file the run writes is never reached through a symbolic link, also a
// dangling one (which O_CREAT would otherwise follow to create its target).
int OpenForWriting(const std::string& path, int flags) {
  return OpenRetrying(path, flags | O_NOFOLLOW, 0666);
}

// The code of a failed OpenForWriting: a name that is a symbolic link is
// refused as access denied.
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

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (map_ != nullptr) ::munmap(map_, map_size_);
    ::close(fd_);  // releases the lock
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

 private:
  int fd_;
  void* map_ = nullptr;
  size_t map_size_ = 0;
};

class PosixFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, Access access, Share share,
           std::unique_ptr<File>* out) override {
    // Read-only whatever is asked: no descriptor of the run that can write
    // ever points at a file it only reads.
    int fd = OpenRetrying(path, O_RDONLY);
    if (fd < 0) return OsCodeForPath(errno, path);
    auto file = std::make_unique<PosixFile>(fd);
    if (int code = CheckRegular(fd, access); code != kOsOk) return code;
    if (access == Access::kReadWrite && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
      return OsCodeFromErrno(errno);
    if (int err = LockRetrying(fd, share == Share::kExclusive ? LOCK_EX : LOCK_SH); err != 0)
      return OsCodeFromErrno(err);
    *out = std::move(file);
    return kOsOk;
  }

  int Create(const std::string& path, Share share, std::unique_ptr<File>* out) override {
    // No O_TRUNC: the file is emptied only once the lock is held.
    int fd = OpenForWriting(path, O_RDWR | O_CREAT);
    if (fd < 0) return OsCodeForWriting(errno, path);
    auto file = std::make_unique<PosixFile>(fd);
    if (int code = CheckWritable(fd); code != kOsOk) return code;
    if (int err = LockRetrying(fd, share == Share::kExclusive ? LOCK_EX : LOCK_SH); err != 0)
      return OsCodeFromErrno(err);
    if (int code = file->Truncate(0); code != kOsOk) return code;
    *out = std::move(file);
    return kOsOk;
  }

  int OpenForAppend(const std::string& path, std::unique_ptr<File>* out) override {
    int fd = OpenForWriting(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) return OsCodeForWriting(errno, path);
    auto file = std::make_unique<PosixFile>(fd);
    if (int code = CheckWritable(fd); code != kOsOk) return code;
    *out = std::move(file);
    return kOsOk;
  }

  int EmptyExisting(const std::string& path) override {
    // O_NONBLOCK: a FIFO of that name must not hold the start.
    int fd = OpenForWriting(path, O_WRONLY | O_NONBLOCK);
    if (fd < 0) return OsCodeForWriting(errno, path);
    PosixFile file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return OsCodeFromErrno(errno);
    if (!S_ISREG(st.st_mode)) return kOsAccessDenied;
    if (int code = CheckWritable(fd); code != kOsOk) return code;
    if (int err = LockRetrying(fd, LOCK_SH); err != 0) return OsCodeFromErrno(err);
    return file.Truncate(0);
  }

  int CreateTemporary(const std::string& prefix, std::string* path,
                      std::unique_ptr<File>* out) override {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    if (dir.back() != '/') dir += '/';
    std::string name_template = dir + prefix + "XXXXXX";
    std::vector<char> buf(name_template.begin(), name_template.end());
    buf.push_back('\0');
    int fd;
    do {
      fd = ::mkostemp(buf.data(), O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return OsCodeForPath(errno, name_template);
    // Gone from the directory before a byte is written: no way of ending the
    // process can leave it behind.
    ::unlink(buf.data());
    *path = buf.data();
    *out = std::make_unique<PosixFile>(fd);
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

 private:
  // Directories and other non-files are refused as access denied, and a file
  // that grants nobody write permission cannot be opened for writing.
  static int CheckRegular(int fd, Access access) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return OsCodeFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return kOsAccessDenied;
    if (access == Access::kReadWrite && S_ISREG(st.st_mode) && GrantsNoWrite(st))
      return kOsAccessDenied;
    return kOsOk;
  }

  // For a file the run writes: as CheckRegular, and a file with other hard
  // links is refused, since writing it would change the file of another name.
  static int CheckWritable(int fd) {
    if (int code = CheckRegular(fd, Access::kReadWrite); code != kOsOk) return code;
    struct stat st;
    if (::fstat(fd, &st) != 0) return OsCodeFromErrno(errno);
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) return kOsAccessDenied;
    return kOsOk;
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakePosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free number, which is fd: the lower ones are open.
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // Without /dev/null the root directory holds the number: nothing can be
    // written through it.
    if (got < 0) got = ::open("/", O_RDONLY | O_DIRECTORY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

}  // namespace platform::run
