#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/run/file_system.h"
#include "platform/run/testing/failing_file_system.h"
#include "platform/run/testing/other_processes.h"

namespace platform::run {
namespace {

// The sanitizers' runtime opens files of its own when it reports, which a
// limit of one spare descriptor refuses.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

namespace fs = std::filesystem;

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fs_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    files_ = MakePosixFileSystem();
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::all, ec);
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string ReadBack(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
  std::unique_ptr<FileSystem> files_;
};

// The three ways the run writes a file, for tables of cases.
struct WriteOp {
  const char* name;
  int (*call)(FileSystem&, const std::string&);
  // What the name holds afterwards, given what it held.
  std::string (*after)(const std::string& before);
};
const WriteOp kWriteOps[] = {
    {"create",
     [](FileSystem& f, const std::string& p) {
       std::unique_ptr<File> out;
       return f.Create(p, Share::kExclusive, &out);
     },
     [](const std::string&) { return std::string(); }},
    {"append",
     [](FileSystem& f, const std::string& p) {
       const uint8_t text[] = {'+', '!'};
       return f.AppendAnew(p, text);
     },
     [](const std::string& before) { return before + "+!"; }},
    {"empty", [](FileSystem& f, const std::string& p) { return f.EmptyExisting(p); },
     [](const std::string&) { return std::string(); }},
};

TEST(OsCode, FromErrno) {
  struct {
    int err;
    int want;
  } kCases[] = {
      {0, 0},
      {ENOENT, 2},
      {ENOTDIR, 3},
      {EMFILE, 4},
      {ENFILE, 4},
      {EACCES, 5},
      {EPERM, 5},
      {EROFS, 5},
      {EISDIR, 5},
      {EWOULDBLOCK, 32},
      {ETXTBSY, 32},
      // No more room for the file, whichever limit says so.
      {ENOSPC, 112},
      {EDQUOT, 112},
      {EFBIG, 112},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(OsCodeFromErrno(c.err), c.want);
  }
}

TEST_F(FileSystemTest, OpenFailuresCarryTheirCodes) {
  Write("plain", "x");
  fs::create_directory(Path("sub"));
  struct {
    const char* name;
    std::string path;
    Access access;
    int want;
  } kCases[] = {
      {"missing file", Path("none.dbf"), Access::kReadWrite, kOsFileNotFound},
      {"missing directory", Path("nodir/none.dbf"), Access::kReadOnly, kOsPathNotFound},
      {"through a file", Path("plain/none.dbf"), Access::kReadOnly, kOsPathNotFound},
      {"a directory", Path("sub"), Access::kReadOnly, kOsAccessDenied},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<File> f;
    EXPECT_EQ(files_->Open(c.path, c.access, Share::kExclusive, &f), c.want);
    EXPECT_EQ(f, nullptr);
  }
}

TEST_F(FileSystemTest, NoWritePermissionIsReadOnlyEvenForRoot) {
  Write("ro.dbf", "abc");
  ::chmod(Path("ro.dbf").c_str(), 0444);
  std::unique_ptr<File> f;
  EXPECT_EQ(files_->Open(Path("ro.dbf"), Access::kReadWrite, Share::kExclusive, &f),
            kOsAccessDenied);
  EXPECT_EQ(files_->Open(Path("ro.dbf"), Access::kReadOnly, Share::kExclusive, &f), kOsOk);
  f.reset();
  for (const WriteOp& op : kWriteOps) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.call(*files_, Path("ro.dbf")), kOsAccessDenied);
  }
  EXPECT_EQ(ReadBack("ro.dbf"), "abc");
}

TEST_F(FileSystemTest, LocksFollowTheShareMode) {
  Write("t.dbf", "abc");
  struct {
    const char* name;
    Share first;
    Share second;
    int want;
  } kCases[] = {
      {"exclusive then exclusive", Share::kExclusive, Share::kExclusive, kOsSharingViolation},
      {"exclusive then shared", Share::kExclusive, Share::kShared, kOsSharingViolation},
      {"shared then exclusive", Share::kShared, Share::kExclusive, kOsSharingViolation},
      {"shared then shared", Share::kShared, Share::kShared, kOsOk},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<File> a, b;
    ASSERT_EQ(files_->Open(Path("t.dbf"), Access::kReadWrite, c.first, &a), kOsOk);
    EXPECT_EQ(files_->Open(Path("t.dbf"), Access::kReadWrite, c.second, &b), c.want);
  }
  // Closing releases the lock.
  std::unique_ptr<File> a, b;
  ASSERT_EQ(files_->Open(Path("t.dbf"), Access::kReadWrite, Share::kExclusive, &a), kOsOk);
  a.reset();
  EXPECT_EQ(files_->Open(Path("t.dbf"), Access::kReadWrite, Share::kExclusive, &b), kOsOk);
}

// Another process holds the lock: open and create both fail with 32, and the
// create empties nothing.
TEST_F(FileSystemTest, LockOfAnotherProcess) {
  Write("held.ntx", "keep me");
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(Path("held.ntx").c_str(), O_RDONLY);
    char c = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  std::unique_ptr<File> f;
  EXPECT_EQ(files_->Open(Path("held.ntx"), Access::kReadOnly, Share::kShared, &f),
            kOsSharingViolation);
  for (const WriteOp& op : kWriteOps) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.call(*files_, Path("held.ntx")), kOsSharingViolation);
  }
  EXPECT_EQ(ReadBack("held.ntx"), "keep me");
  (void)!::write(release[1], &c, 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(files_->Create(Path("held.ntx"), Share::kExclusive, &f), kOsOk);
  EXPECT_EQ(f->Size(), 0u);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(FileSystemTest, ReadsWritesAndSizes) {
  Write("d", "0123456789");
  std::unique_ptr<File> f;
  ASSERT_EQ(files_->Open(Path("d"), Access::kReadWrite, Share::kExclusive, &f), kOsOk);
  EXPECT_EQ(f->Size(), 10u);
  std::vector<uint8_t> buf(4);
  IoResult r = f->ReadAt(8, buf);
  EXPECT_EQ(r.os_code, 0);
  EXPECT_EQ(r.bytes, 2u);  // short at the end, without a code
  EXPECT_FALSE(r.ok(4));
  r = f->ReadAt(2, buf);
  EXPECT_TRUE(r.ok(4));
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "2345");
  std::span<const uint8_t> map = f->MapReadOnly();
  ASSERT_EQ(map.size(), 10u);
  EXPECT_EQ(map[9], '9');
  // Read-write use of an opened file only asks that it may be written: its
  // descriptor cannot write.
  const uint8_t more[] = {'a', 'b'};
  EXPECT_FALSE(f->WriteAt(10, more).ok(2));
  EXPECT_NE(f->Truncate(11), 0);
  f.reset();
  EXPECT_EQ(ReadBack("d"), "0123456789");

  ASSERT_EQ(files_->Create(Path("d"), Share::kExclusive, &f), kOsOk);
  EXPECT_EQ(f->Size(), 0u);
  const uint8_t digits[] = {'0', '1', '2'};
  EXPECT_TRUE(f->WriteAt(0, digits).ok(3));
  EXPECT_TRUE(f->WriteAt(3, more).ok(2));
  EXPECT_EQ(f->Truncate(4), 0);
  f.reset();
  EXPECT_EQ(ReadBack("d"), "012a");
  EXPECT_EQ(files_->EmptyExisting(Path("d")), kOsOk);
  EXPECT_EQ(ReadBack("d"), "");
  EXPECT_EQ(files_->EmptyExisting(Path("none")), kOsFileNotFound);
  EXPECT_FALSE(fs::exists(Path("none")));

  const uint8_t line[] = {'x', '\n'};
  ASSERT_EQ(files_->AppendAnew(Path("log"), line), kOsOk);
  ASSERT_EQ(files_->AppendAnew(Path("log"), line), kOsOk);
  EXPECT_EQ(ReadBack("log"), "x\nx\n");
}

// The files the run writes: a name that is a symbolic link (dangling or not)
// or a hard link of a table the run guards is refused as access denied, and
// neither the link's target nor any other file is written or created.
TEST_F(FileSystemTest, WritesRefuseLinks) {
  enum class Link { kSymbolic, kHardOfTable, kDangling };
  struct {
    const char* name;
    Link kind;
  } kLinks[] = {{"symbolic link", Link::kSymbolic},
                {"hard link of the table", Link::kHardOfTable},
                {"dangling link", Link::kDangling}};
  for (const WriteOp& op : kWriteOps) {
    for (const auto& link : kLinks) {
      SCOPED_TRACE(std::string(op.name) + " through a " + link.name);
      fs::remove_all(Path("w"));
      fs::create_directory(Path("w"));
      Write("w/table.dbf", "TABLE BYTES");
      files_->Guard({Path("w/table.dbf")});
      const std::string name = Path("w/m206.ntx");
      switch (link.kind) {
        case Link::kSymbolic:
          fs::create_symlink("table.dbf", name);
          break;
        case Link::kHardOfTable:
          fs::create_hard_link(Path("w/table.dbf"), name);
          break;
        case Link::kDangling:
          fs::create_symlink("elsewhere.dbf", name);
          break;
      }
      EXPECT_EQ(op.call(*files_, name), kOsAccessDenied);
      EXPECT_EQ(ReadBack("w/table.dbf"), "TABLE BYTES");
      EXPECT_FALSE(fs::exists(Path("w/elsewhere.dbf")));
      EXPECT_EQ(std::distance(fs::directory_iterator(Path("w")), fs::directory_iterator()), 2);
    }
  }
  // Once the link is gone the same name serves.
  fs::remove(Path("w/m206.ntx"));
  EXPECT_EQ(kWriteOps[0].call(*files_, Path("w/m206.ntx")), kOsOk);
  // Reading follows links as before.
  fs::create_symlink("table.dbf", Path("w/link.dbf"));
  std::unique_ptr<File> f;
  EXPECT_EQ(files_->Open(Path("w/link.dbf"), Access::kReadWrite, Share::kExclusive, &f), kOsOk);
}

// Every write makes a new file and puts it under the name: another name of
// the old file (a snapshot's hard link), and a descriptor open on it, keep the
// old bytes; no temporary name is left beside it. So also where the file
// system makes no nameless files.
TEST_F(FileSystemTest, AWrittenFileIsANewFileUnderTheName) {
  for (bool named_only : {false, true}) {
    WriteHooks hooks;
    hooks.named_only = named_only;
    std::unique_ptr<FileSystem> files = MakePosixFileSystem(hooks);
    for (const WriteOp& op : kWriteOps) {
      SCOPED_TRACE(std::string(op.name) + (named_only ? ", named temporary files" : ""));
      fs::remove_all(Path("w"));
      fs::create_directories(Path("w/snapshot"));
      Write("w/m206.ntx", "OLD BYTES");
      // Bits that the umask would take from a new file.
      ::chmod(Path("w/m206.ntx").c_str(), 0662);
      fs::create_hard_link(Path("w/m206.ntx"), Path("w/snapshot/m206.ntx"));
      const int old_fd = ::open(Path("w/m206.ntx").c_str(), O_RDONLY | O_CLOEXEC);
      struct stat before {
      }, after{};
      ::fstat(old_fd, &before);
      EXPECT_EQ(op.call(*files, Path("w/m206.ntx")), kOsOk);
      ASSERT_EQ(::stat(Path("w/m206.ntx").c_str(), &after), 0);
      EXPECT_NE(after.st_ino, before.st_ino) << "the old inode was written";
      EXPECT_EQ(after.st_mode & 07777, 0662u) << "the new file keeps the old one's mode";
      EXPECT_EQ(ReadBack("w/m206.ntx"), op.after("OLD BYTES"));
      EXPECT_EQ(ReadBack("w/snapshot/m206.ntx"), "OLD BYTES");
      char back[16] = {};
      EXPECT_EQ(::pread(old_fd, back, sizeof back, 0), 9);
      EXPECT_STREQ(back, "OLD BYTES");
      ::close(old_fd);
      EXPECT_EQ(std::distance(fs::directory_iterator(Path("w")), fs::directory_iterator()), 2);
    }
  }
  // A missing file is made by create and append, never by emptying, with
  // the mode that the umask leaves of 0666, as any created file.
  const mode_t umask_before = ::umask(027);
  for (const WriteOp& op : kWriteOps) {
    SCOPED_TRACE(std::string(op.name) + " of a missing file");
    fs::remove(Path("new.log"));
    const bool makes = std::string(op.name) != "empty";
    EXPECT_EQ(op.call(*files_, Path("new.log")), makes ? kOsOk : kOsFileNotFound);
    EXPECT_EQ(fs::exists(Path("new.log")), makes);
    if (makes) {
      EXPECT_EQ(ReadBack("new.log"), op.after(""));
      struct stat made {};
      ASSERT_EQ(::stat(Path("new.log").c_str(), &made), 0);
      EXPECT_EQ(made.st_mode & 07777, 0640u);
    }
  }
  ::umask(umask_before);
}

// A file made anew bears the name only once it is put there; dropped before
// that, it leaves the old file and no other name. It is locked from the start.
TEST_F(FileSystemTest, ANewFileBearsTheNameOnlyWhenPut) {
  for (bool named_only : {false, true}) {
    SCOPED_TRACE(named_only ? "named temporary files" : "nameless files");
    WriteHooks hooks;
    hooks.named_only = named_only;
    std::unique_ptr<FileSystem> files = MakePosixFileSystem(hooks);
    Write("error.log", "old report");
    std::unique_ptr<NewFile> out;
    ASSERT_EQ(files->CreateAnew(Path("error.log"), Share::kExclusive, &out), kOsOk);
    const uint8_t text[] = {'n', 'e', 'w'};
    EXPECT_TRUE(out->WriteAt(0, text).ok(3));
    EXPECT_EQ(ReadBack("error.log"), "old report");
    out.reset();
    EXPECT_EQ(ReadBack("error.log"), "old report");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    ASSERT_EQ(files->CreateAnew(Path("error.log"), Share::kExclusive, &out), kOsOk);
    EXPECT_TRUE(out->WriteAt(0, text).ok(3));
    EXPECT_EQ(out->PutUnderName(), kOsOk);
    EXPECT_EQ(ReadBack("error.log"), "new");
    std::unique_ptr<File> other;
    EXPECT_EQ(files->Open(Path("error.log"), Access::kReadOnly, Share::kShared, &other),
              kOsSharingViolation);
    out.reset();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

// The name's file looked at is compared with the guarded tables by identity:
// a name that shows a table's device and inode (a mirror that resolves links)
// is refused; a table put under the name between the look and the rename
// loses that name but keeps its bytes.
TEST_F(FileSystemTest, ANameThatIsAGuardedTableIsNeverWritten) {
  Write("prices.dbf", "PRICE TABLE");
  struct stat table {};
  ASSERT_EQ(::stat(Path("prices.dbf").c_str(), &table), 0);
  for (const WriteOp& op : kWriteOps) {
    SCOPED_TRACE(std::string(op.name) + ", the table's identity under the name");
    Write("m206.ntx", "OLD INDEX");
    WriteHooks hooks;
    hooks.looked = [&](const std::string& path, uint64_t* device, uint64_t* inode) {
      if (path == Path("m206.ntx")) {
        *device = table.st_dev;
        *inode = table.st_ino;
      }
    };
    std::unique_ptr<FileSystem> files = MakePosixFileSystem(hooks);
    files->Guard({Path("prices.dbf"), Path("prices.dbt")});
    EXPECT_EQ(op.call(*files, Path("m206.ntx")), kOsAccessDenied);
    EXPECT_EQ(ReadBack("m206.ntx"), "OLD INDEX");
    EXPECT_EQ(ReadBack("prices.dbf"), "PRICE TABLE");
  }
  for (const WriteOp& op : kWriteOps) {
    SCOPED_TRACE(std::string(op.name) + ", the table renamed onto the name meanwhile");
    Write("m206.ntx", "OLD INDEX");
    Write("t.dbf", "TABLE");
    const int table_fd = ::open(Path("t.dbf").c_str(), O_RDONLY | O_CLOEXEC);
    WriteHooks hooks;
    hooks.before_put = [&](const std::string&) {
      ASSERT_EQ(::rename(Path("t.dbf").c_str(), Path("m206.ntx").c_str()), 0);
    };
    std::unique_ptr<FileSystem> files = MakePosixFileSystem(hooks);
    files->Guard({Path("t.dbf")});
    EXPECT_EQ(op.call(*files, Path("m206.ntx")), kOsOk);
    EXPECT_EQ(ReadBack("m206.ntx"), op.after("OLD INDEX"));
    char back[16] = {};
    EXPECT_EQ(::pread(table_fd, back, sizeof back, 0), 5);
    EXPECT_STREQ(back, "TABLE");
    ::close(table_fd);
  }
}

// A closed standard descriptor is opened on /dev/null, so a file opened later
// does not take its number; an open one is left alone.
TEST_F(FileSystemTest, ClosedStandardDescriptorsGetDevNull) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int keep = ::dup(1);
    ::close(0);
    ::close(2);
    OpenClosedStandardDescriptors();
    struct stat null_st, st0, st1, st2, keep_st;
    ::stat("/dev/null", &null_st);
    bool ok = ::fstat(0, &st0) == 0 && ::fstat(1, &st1) == 0 && ::fstat(2, &st2) == 0 &&
              ::fstat(keep, &keep_st) == 0;
    ok = ok && st0.st_rdev == null_st.st_rdev && st2.st_rdev == null_st.st_rdev &&
         st1.st_ino == keep_st.st_ino && st1.st_dev == keep_st.st_dev;
    ok = ok && (::fcntl(0, F_GETFL) & O_ACCMODE) == O_RDONLY &&
         (::fcntl(2, F_GETFL) & O_ACCMODE) == O_WRONLY;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FileSystemTest, EntriesAndNames) {
  Write("M206.DBF", "");
  Write("m206.Dbf", "");
  Write("calls.FPT", "");
  fs::create_directory(Path("sub"));
  EXPECT_EQ(files_->FindIgnoringCase(dir_, "m206.Dbf"), "m206.Dbf");  // exact first
  EXPECT_EQ(files_->FindIgnoringCase(dir_, "m206.dbf"), "M206.DBF");  // then byte order
  EXPECT_EQ(files_->FindIgnoringCase(dir_, "CALLS.fpt"), "calls.FPT");
  EXPECT_EQ(files_->FindIgnoringCase(dir_, "none.dbf"), std::nullopt);
  EXPECT_EQ(files_->FindIgnoringCase(Path("nodir"), "x"), std::nullopt);
  EXPECT_TRUE(files_->Exists(Path("sub")));
  EXPECT_FALSE(files_->IsRegularFile(Path("sub")));
  EXPECT_TRUE(files_->IsRegularFile(Path("calls.FPT")));
  EXPECT_EQ(files_->Rename(Path("calls.FPT"), Path("calls.fpt")), 0);
  EXPECT_EQ(files_->Delete(Path("calls.fpt")), 0);
  EXPECT_EQ(files_->Delete(Path("calls.fpt")), kOsFileNotFound);
  EXPECT_FALSE(files_->Exists(Path("calls.fpt")));
}

TEST_F(FileSystemTest, TemporaryFilesHonourTmpdir) {
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir_.c_str(), 1);
  std::string path;
  std::unique_ptr<File> f;
  EXPECT_EQ(files_->CreateTemporary("srt", &path, &f), kOsOk);
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(path.rfind(dir_ + "/srt", 0), 0u);
  EXPECT_EQ(f->Size(), 0u);
  // Its name is gone at once: the file lives only as long as its descriptor.
  EXPECT_TRUE(fs::is_empty(dir_));
  const uint8_t bytes[] = {'r', 'u', 'n'};
  EXPECT_TRUE(f->WriteAt(0, bytes).ok(3));
  std::vector<uint8_t> back(3);
  EXPECT_TRUE(f->ReadAt(0, back).ok(3));
  EXPECT_EQ(std::string(back.begin(), back.end()), "run");
}

// A file of the run that is the same file as a table it holds (one inode,
// one link: the table's own name here) is not written, and the table keeps
// its bytes. Appending takes no lock, so only the identity keeps it out.
TEST_F(FileSystemTest, AHeldTableIsNeverAFileOfTheRun) {
  Write("t.dbf", "table");
  std::unique_ptr<File> table;
  ASSERT_EQ(files_->Open(Path("t.dbf"), Access::kReadWrite, Share::kExclusive, &table), kOsOk);
  std::unique_ptr<File> out;
  for (const WriteOp& op : kWriteOps) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.call(*files_, Path("t.dbf")), kOsAccessDenied);
  }
  EXPECT_EQ(files_->Create(Path("t.dbf"), Share::kShared, &out), kOsAccessDenied);
  EXPECT_EQ(ReadBack("t.dbf"), "table");
  const int fd = ::open(Path("t.dbf").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(files_->IsGuarded(fd));
  table.reset();
  EXPECT_FALSE(files_->IsGuarded(fd));
  // Guarded by name: before the table is opened, and again after it was
  // replaced by another file and a table opened.
  files_->Guard({Path("t.dbf")});
  EXPECT_TRUE(files_->IsGuarded(fd));
  // Another file under the name (fd keeps the old inode from being reused).
  fs::remove(Path("t.dbf"));
  Write("t.dbf", "another");
  Write("u.dbf", "u");
  ASSERT_EQ(files_->Open(Path("u.dbf"), Access::kReadOnly, Share::kShared, &table), kOsOk);
  const int again = ::open(Path("t.dbf").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(files_->IsGuarded(again));
  ::close(again);
  ::close(fd);
  table.reset();
  files_->Guard({});
  EXPECT_EQ(files_->AppendAnew(Path("t.dbf"), std::span<const uint8_t>()), kOsOk);
}

// A FIFO (here with no one at its other end) never blocks an open: read, it
// opens as a file that is no regular one; written, it is refused as access
// denied without being opened.
TEST_F(FileSystemTest, AFifoNeverBlocks) {
  ASSERT_EQ(::mkfifo(Path("f").c_str(), 0666), 0);
  std::unique_ptr<File> f;
  ASSERT_EQ(files_->Open(Path("f"), Access::kReadWrite, Share::kExclusive, &f), kOsOk);
  EXPECT_FALSE(f->regular());
  f.reset();
  for (const WriteOp& op : kWriteOps) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.call(*files_, Path("f")), kOsAccessDenied);
  }
  EXPECT_TRUE(fs::is_fifo(Path("f")));
}

// What is not a regular file is never opened for reading, only looked at: a
// FIFO with a writer waiting at its other end never sees a reader, also when
// the FIFO takes the name between the look at a regular file and its open
// (the file looked at is the one opened).
TEST_F(FileSystemTest, ANonRegularFileIsNeverOpened) {
  struct {
    const char* name;
    bool swapped;  // the FIFO takes the name after the look
  } kCases[] = {
      {"a FIFO under the name", false},
      {"a FIFO swapped in before the open", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("t.dbf"));
    fs::remove(Path("other"));
    Write(c.swapped ? "t.dbf" : "other", "table");
    ASSERT_EQ(::mkfifo(Path(c.swapped ? "other" : "t.dbf").c_str(), 0666), 0);
    testing::FifoWriter writer(Path(c.swapped ? "other" : "t.dbf"));
    ASSERT_TRUE(writer.waiting());
    auto files = MakePosixFileSystemPausingBeforeOpen([&] {
      if (c.swapped) {
        ASSERT_EQ(::renameat2(AT_FDCWD, Path("other").c_str(), AT_FDCWD, Path("t.dbf").c_str(),
                              RENAME_EXCHANGE),
                  0);
      }
    });
    std::unique_ptr<File> f;
    ASSERT_EQ(files->Open(Path("t.dbf"), Access::kReadWrite, Share::kExclusive, &f), kOsOk);
    EXPECT_EQ(f->regular(), c.swapped);
    if (c.swapped) {
      std::vector<uint8_t> bytes(5);
      EXPECT_TRUE(f->ReadAt(0, bytes).ok(5));
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "table");
    }
    EXPECT_FALSE(writer.Opened()) << "the FIFO was opened";
  }
}

// A process holding a lease on a file (a file server's oplock or
// delegation) is waited for as any open waits for it, for a table and for a
// memo file alike.
TEST_F(FileSystemTest, AnOpenWaitsForALeaseHolder) {
  for (const char* name : {"t.dbf", "t.dbt"}) {
    SCOPED_TRACE(name);
    Write(name, "table");
    testing::LeaseHolder holder(Path(name), 300, 10000);
    if (!holder.taken()) GTEST_SKIP() << "no lease here: " << holder.why();
    std::unique_ptr<File> f;
    EXPECT_EQ(files_->Open(Path(name), Access::kReadWrite, Share::kExclusive, &f), kOsOk);
    EXPECT_TRUE(holder.Broken()) << "the open did not break the lease";
  }
}

// Without /proc (a container that does not mount it), or with one descriptor
// left and none to spare for a second open, a file is opened by its name, as
// before: a table opens and reads, a FIFO is refused by its kind.
TEST_F(FileSystemTest, WithoutProcOrASpareDescriptorAFileOpensByItsName) {
  Write("t.dbf", "table");
  ASSERT_EQ(::mkfifo(Path("f").c_str(), 0666), 0);
  auto body = [&](bool one_left) {
    if (one_left) {
      const int lowest = ::dup(0);
      ::close(lowest);
      const rlimit limit{static_cast<rlim_t>(lowest + 1), static_cast<rlim_t>(lowest + 1)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 4;
    }
    std::unique_ptr<File> f;
    if (files_->Open(Path("t.dbf"), Access::kReadWrite, Share::kExclusive, &f) != kOsOk) return 1;
    std::vector<uint8_t> bytes(5);
    if (!f->regular() || !f->ReadAt(0, bytes).ok(5) ||
        std::string(bytes.begin(), bytes.end()) != "table")
      return 2;
    f.reset();
    if (files_->Open(Path("f"), Access::kReadWrite, Share::kExclusive, &f) != kOsOk || f->regular())
      return 3;
    return 0;
  };
  const char* kWhy = "1: not opened, 2: not read, 3: the FIFO not refused, 4: no limit";
  {
    SCOPED_TRACE("without /proc");
    std::string why;
    const int code = testing::InMountNamespaceWithout(
        "/proc", [&] { return body(false); }, &why);
    if (code == -1)
      std::cout << "[ SKIPPED ROW ] no mount namespace here: " << why << "\n";
    else
      EXPECT_EQ(code, 0) << kWhy;
  }
  if (kSanitized) {
    std::cout << "[ SKIPPED ROW ] one descriptor left: not under the sanitizers\n";
  } else {
    SCOPED_TRACE("one descriptor left");
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body(true));
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << kWhy;
  }
}

// A descriptor taken off a file gets /dev/null, or, where /dev is empty (a
// container), the root directory: in neither case does a write reach the
// file. The same holds for the standard descriptors found closed at start.
TEST_F(FileSystemTest, NothingWrittenToATakenOffDescriptorReachesTheFile) {
  Write("t.dbf", "table");
  for (const char* hidden : {"", "/dev"}) {
    SCOPED_TRACE(*hidden ? "an empty /dev" : "with /dev/null");
    std::string why;
    auto body = [&] {
      const int fd = ::open(Path("t.dbf").c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 || ::dup2(fd, 9) != 9) return 1;
      ::close(fd);
      PutNullOn(9);
      const ssize_t ignored = ::write(9, "x", 1);  // nowhere, or refused
      (void)ignored;
      for (int n = 0; n <= 2; ++n) ::close(n);
      OpenClosedStandardDescriptors();
      for (int n = 0; n <= 2; ++n)
        if (::fcntl(n, F_GETFD) == -1) return 3;
      if (::fcntl(9, F_GETFD) == -1) return 4;
      return 0;
    };
    int code;
    if (*hidden == '\0') {
      const pid_t pid = ::fork();
      if (pid == 0) ::_exit(body());
      int status = 0;
      ::waitpid(pid, &status, 0);
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
      code = testing::InMountNamespaceWithout(hidden, body, &why);
      if (code == -1) {
        std::cout << "[ SKIPPED ROW ] no mount namespace here: " << why << "\n";
        continue;
      }
    }
    EXPECT_EQ(code, 0) << "1: set-up, 3: a standard descriptor left closed, 4: 9 closed";
    EXPECT_EQ(ReadBack("t.dbf"), "table");
  }
}

// Only a regular file open for reading and writing counts: what 2<> makes,
// never what 2> or 2>> make, nor a pipe, a socket, a device or a directory.
TEST_F(FileSystemTest, AReadWriteRegularFileIsToldFromEveryOtherDescriptor) {
  Write("f", "x");
  fs::create_directory(Path("d"));
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  struct {
    const char* name;
    int fd;
    bool want;
  } kCases[] = {
      {"2<> on a file", ::open(Path("f").c_str(), O_RDWR | O_CLOEXEC), true},
      {"2> on a file", ::open(Path("f").c_str(), O_WRONLY | O_CLOEXEC), false},
      {"2>> on a file", ::open(Path("f").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC), false},
      {"a file open for reading", ::open(Path("f").c_str(), O_RDONLY | O_CLOEXEC), false},
      {"a pipe", pipe_fds[1], false},
      {"a socket", sockets[0], false},
      {"/dev/null read-write", ::open("/dev/null", O_RDWR | O_CLOEXEC), false},
      {"a directory", ::open(Path("d").c_str(), O_RDONLY | O_CLOEXEC), false},
      {"a closed number", 900, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsReadWriteRegularFile(c.fd), c.want);
    ::close(c.fd);
  }
  ::close(pipe_fds[0]);
  ::close(sockets[1]);
}

TEST_F(FileSystemTest, FailingFileSystemFailsTheChosenCall) {
  Write("d", "0123456789");
  FailingFileSystem failing(*files_);
  using Call = FailingFileSystem::Call;
  failing.Fail(Call::kOpen, 2, kOsSharingViolation);
  failing.Fail(Call::kReadAt, 2, 0, 1, 3);
  failing.Fail(Call::kReadAt, 3, kOsAccessDenied);
  std::unique_ptr<File> f;
  ASSERT_EQ(failing.Open(Path("d"), Access::kReadOnly, Share::kShared, &f), kOsOk);
  std::unique_ptr<File> g;
  EXPECT_EQ(failing.Open(Path("d"), Access::kReadOnly, Share::kShared, &g), kOsSharingViolation);
  EXPECT_EQ(failing.Open(Path("d"), Access::kReadOnly, Share::kShared, &g), kOsOk);
  std::vector<uint8_t> buf(5);
  EXPECT_TRUE(f->ReadAt(0, buf).ok(5));
  IoResult r = f->ReadAt(0, buf);
  EXPECT_EQ(r.bytes, 3u);
  EXPECT_EQ(r.os_code, 0);
  EXPECT_EQ(g->ReadAt(0, buf).os_code, kOsAccessDenied);
  EXPECT_TRUE(g->ReadAt(0, buf).ok(5));
  EXPECT_EQ(failing.count(Call::kReadAt), 4);
  EXPECT_TRUE(f->MapReadOnly().empty());
}

}  // namespace
}  // namespace platform::run
