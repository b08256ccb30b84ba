// The file layer: every file the run opens, creates, reads, writes, renames or
// deletes goes through FileSystem. The real one is PosixFileSystem
// (file_system_posix.cpp); tests wrap it to fail a chosen call.
//
// Errors are the system error codes that the run's messages show (the codes of
// the console platform the program was first written for):
//   0 success, 2 file not found, 3 path not found, 4 too many open files,
//   5 access denied, 32 sharing violation (a file another process holds).
// OsCodeFromErrno() is the one place where errno values are mapped.
//
// Exclusive use is an flock(LOCK_EX | LOCK_NB) taken right after opening and
// held until the file is closed; a lock held elsewhere is code 32. The lock is
// advisory: programs that take no lock are not kept out.
// A file that grants no write permission to anyone counts as read-only, also
// for root: opening it for writing is access denied (5).
//
// The files the run writes (the index, the report, the trace file) are made
// anew each time: a new file in the same directory, locked before it bears the
// name, is renamed over whatever bore it, so no byte of an inode that already
// bears the name is ever truncated or written. Another name of the old file (a
// hard link of a snapshot) keeps the old bytes. Before that the existing entry
// is looked at without following it and without opening it: a symbolic link
// (dangling too), anything that is not a regular file, a file that may not be
// written and a file that is one of the guarded files (Guard, and every file
// held through Open) are refused as access denied (5); a lock that another
// process holds on it is a sharing violation (32). A name that cannot be
// replaced (a single file mounted over it, or a directory that refuses new
// entries while the file may be written) is written in place, after the same
// checks: the very inode that was looked at is opened, never the name again.
//
// No open takes a controlling terminal, and none waits for a FIFO, a socket
// or a device: one where a file the run writes is expected is refused as
// access denied before it is opened; one where a table is expected is never
// opened at all, only looked at, and comes back as a File whose regular() is
// false, for its reader to refuse. A table's open waits only as any open of a
// regular file does: for a process that holds a lease on it to let go.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform::run {

inline constexpr int kOsOk = 0;
inline constexpr int kOsFileNotFound = 2;
inline constexpr int kOsPathNotFound = 3;
inline constexpr int kOsTooManyOpenFiles = 4;
inline constexpr int kOsAccessDenied = 5;
inline constexpr int kOsSharingViolation = 32;

// Maps errno to the codes above (EINTR never reaches it: callers retry).
int OsCodeFromErrno(int err);

struct IoResult {
  int os_code = 0;   // 0 when the system call itself worked
  size_t bytes = 0;  // bytes transferred; fewer than asked without a code is a short transfer
  bool ok(size_t wanted) const { return os_code == 0 && bytes == wanted; }
};

// An open file. Closing (the destructor) releases the lock and writes nothing.
class File {
 public:
  virtual ~File() = default;
  virtual IoResult ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
  virtual IoResult WriteAt(uint64_t offset, std::span<const uint8_t> data) = 0;
  virtual int Truncate(uint64_t size) = 0;  // os code
  // The current size; 0 with *os_code set when it cannot be read.
  virtual uint64_t Size(int* os_code = nullptr) = 0;
  // The whole file mapped read-only, or empty when mapping is not possible.
  // The view stays valid until the file is closed.
  virtual std::span<const uint8_t> MapReadOnly() { return {}; }
  // False for a FIFO, a socket or a device opened by Open: nothing of it can
  // be read as a table (its reads fail).
  virtual bool regular() const { return true; }
};

// A file made anew for a name (FileSystem::CreateAnew).
class NewFile : public File {
 public:
  // Puts the file under its name in place of what bore it; once only. An os
  // code, and the name keeps what it had, when that fails.
  virtual int PutUnderName() = 0;
};

enum class Access { kReadOnly, kReadWrite };
enum class Share { kExclusive, kShared };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file for reading. Returns an os code; *out is set on
  // success, also for a file that is not a regular one (File::regular()),
  // which is only looked at, never opened for reading, and takes no lock.
  // kReadWrite asks only that the file may be written (the read-write use of
  // a table): a file that may not be written is refused as access denied,
  // but the descriptor is read-only all the same, so that no stray write of
  // the process can reach it (WriteAt and Truncate fail).
  virtual int Open(const std::string& path, Access access, Share share,
                   std::unique_ptr<File>* out) = 0;
  // Makes a new, empty file read-write to take the place of `path`, locked
  // (exclusive or shared as asked), after the checks above; it does not bear
  // the name until PutUnderName. Dropped before that, it leaves no trace and
  // whatever bore the name stays as it was.
  virtual int CreateAnew(const std::string& path, Share share, std::unique_ptr<NewFile>* out) = 0;
  // CreateAnew and PutUnderName at once: the file bears the name from the start.
  virtual int Create(const std::string& path, Share share, std::unique_ptr<File>* out) {
    std::unique_ptr<NewFile> file;
    if (int code = CreateAnew(path, share, &file); code != kOsOk) return code;
    if (int code = file->PutUnderName(); code != kOsOk) return code;
    *out = std::move(file);
    return kOsOk;
  }
  // Appends `bytes` to the file `path` names, creating it when missing: a new
  // file that gets the old content and then the bytes, put under the name only
  // when every write succeeded. Asks for no memory.
  virtual int AppendAnew(const std::string& path, std::span<const uint8_t> bytes) = 0;
  // Replaces an existing regular file that may be written by a new, empty one;
  // never creates one. A file system that cannot do that refuses (access
  // denied).
  virtual int EmptyExisting(const std::string& path) {
    (void)path;
    return kOsAccessDenied;
  }
  // Creates a new, empty temporary file in the system's temporary directory
  // (TMPDIR honoured) with an unpredictable name that starts with `prefix`.
  // The file has no name in the directory (O_TMPFILE), or its name is removed
  // at once: it lives only as long as *out, however the process ends. Where
  // the directory refuses the removal, closing *out empties the file and
  // removes it by its name. *path names it for messages.
  virtual int CreateTemporary(const std::string& prefix, std::string* path,
                              std::unique_ptr<File>* out) = 0;
  virtual int Delete(const std::string& path) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Whether something of that name exists (any kind of entry).
  virtual bool Exists(const std::string& path) = 0;
  virtual bool IsRegularFile(const std::string& path) = 0;
  // The entry of `dir` ("" is the current directory) whose name equals `name`
  // without regard to the case of a to z: the exact name first, else the first
  // match in byte order. nullopt when there is none.
  virtual std::optional<std::string> FindIgnoringCase(const std::string& dir,
                                                      const std::string& name) = 0;
  // The files no write of the run may reach besides those it holds through
  // Open: their names are looked at now (following links) and again each time
  // a table opens, and their identities kept.
  virtual void Guard(std::vector<std::string> paths) { (void)paths; }
  // Whether descriptor `fd` (of any origin: the error output) is one of the
  // guarded files or one this file system holds open through Open. Compares
  // identities only: looks at no name and asks for no memory.
  virtual bool IsGuarded(int fd) {
    (void)fd;
    return false;
  }
};

// Moments of the real file layer's writes where a test acts, to make a race
// certain.
struct WriteHooks {
  // The identity of the file under a name as it was looked at; a test may
  // change it (a second name that shows a table's device and inode).
  std::function<void(const std::string& path, uint64_t* device, uint64_t* inode)> looked;
  // After the checks, just before a new file is put under the name.
  std::function<void(const std::string& path)> before_put;
  // Makes new files as where the file system has no nameless ones: under a
  // temporary name from the start.
  bool named_only = false;
};

// The real file layer.
std::unique_ptr<FileSystem> MakePosixFileSystem(WriteHooks hooks = {});
// The same, calling `between_look_and_open` in Open after a regular file was
// looked at and before it is opened, so that a test can change what the name
// holds in between.
std::unique_ptr<FileSystem> MakePosixFileSystemPausingBeforeOpen(
    std::function<void()> between_look_and_open);

// Opens /dev/null on every standard descriptor (0, 1, 2) that is closed, so
// that no file the run opens later takes one of those numbers and receives
// what is meant for the standard output or the error output. Without
// /dev/null (an empty /dev in a container) the root directory, opened
// read-only, holds the number: nothing can be written through it. Called
// first thing at start.
void OpenClosedStandardDescriptors();

// Puts /dev/null on descriptor `fd` in place of what it held (a table that
// the standard error was inherited open on), so that nothing written to the
// number, the abnormal termination's text either, reaches that file. Without
// /dev/null, the root directory takes the number, as above.
void PutNullOn(int fd);

// Whether descriptor `fd` is a regular file open for reading and writing:
// only a redirection such as 2<> makes one, never a log the user meant
// (2> and 2>> open write-only). Such a file may be a table under another
// identity (through an overlay or a FUSE mirror), so no text is written to it.
bool IsReadWriteRegularFile(int fd);

}  // namespace platform::run
