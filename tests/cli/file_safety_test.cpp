// The program among files that a careless set-up puts where it expects a
// table, the index, the report or the error output: FIFOs, sockets, devices,
// bind mounts, descriptors inherited open on a table, a temporary directory
// that refuses removals. No run hangs, every one ends with its error, and no
// byte of a table changes. Set-ups that need root (mknod, mount, chattr,
// losetup) skip with a message where they are refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/run/testing/other_processes.h"
#include "platform/run/testing/read_file.h"
#include "platform/tables/testing/table_writer.h"
#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;
using platform::run::testing::FifoWriter;
using platform::run::testing::LeaseHolder;
using platform::run::testing::ReadFile;
using platform::tables::testing::MakeTable;
using platform::tables::testing::RecordSpec;
using platform::tables::testing::WithVersion;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Its code is 137 when the time limit killed a run that hung.
using Result = test_support::ProgramResult;

// A mount that the test made, taken away at the end.
struct Mount {
  fs::path at;
  bool mounted = false;
  ~Mount() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
};

enum class Special { kFifo, kDirectory, kSocket, kCharDevice };
const char* SpecialName(Special s) {
  switch (s) {
    case Special::kFifo:
      return "a FIFO";
    case Special::kDirectory:
      return "a directory";
    case Special::kSocket:
      return "a socket";
    case Special::kCharDevice:
      return "a character device";
  }
  return "";
}

class FileSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: a socket's path must fit in 108 bytes.
    dir_ = fs::temp_directory_path() / ("pcsafe-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* t : {"m206.dbf", "qvt_precos.dbf"})
      fs::copy_file(fs::path(PRICECHECK_SAMPLES) / t, dir_ / t);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Reset() {
    TearDown();
    SetUp();
  }

  // Runs the program in the scratch directory without a terminal, killed
  // after 30 s so that a run that hangs fails instead of blocking the tests.
  Result Run(const std::vector<std::string>& args, const std::string& prefix = "",
             const std::string& redirect = "") {
    return test_support::RunProgram({.directory = dir_,
                                     .args = args,
                                     .kill_after_seconds = 30,
                                     .before = prefix,
                                     .redirect = redirect});
  }

  // Makes `kind` at `name`; false (with *why) where the system refuses it.
  bool MakeSpecial(const std::string& name, Special kind, std::string* why) {
    const std::string path = (dir_ / name).string();
    switch (kind) {
      case Special::kFifo:
        return ::mkfifo(path.c_str(), 0666) == 0;
      case Special::kDirectory:
        return fs::create_directory(path);
      case Special::kSocket: {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(s);  // the socket's name stays
        return ok;
      }
      case Special::kCharDevice:
        // The null device's numbers: reading it gives nothing, so only its
        // kind can refuse it.
        if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return true;
        *why = std::string("mknod needs root: ") + std::strerror(errno);
        return false;
    }
    return false;
  }

  // Bind-mounts `from` onto `onto` (both in the scratch directory).
  bool BindMount(Mount& m, const std::string& from, const std::string& onto) {
    m.at = dir_ / onto;
    if (!fs::exists(m.at)) std::ofstream(m.at).put('\0');
    m.mounted = ::mount((dir_ / from).c_str(), m.at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    return m.mounted;
  }

  // A tmpfs at dir/name with the given options; false where mounting is refused.
  bool SmallDisk(Mount& m, const std::string& name, const std::string& options,
                 unsigned long flags = 0) {
    m.at = dir_ / name;
    fs::create_directories(m.at);
    m.mounted = ::mount("tmpfs", m.at.c_str(), "tmpfs", flags, options.c_str()) == 0;
    return m.mounted;
  }

  // An item master whose index build sorts through the temporary file (more
  // than 24,576 records).
  void SortedThroughTheTemporaryFile() {
    std::vector<RecordSpec> items;
    constexpr uint64_t kCount = 30000;
    for (uint64_t i = 0; i < kCount; ++i)
      items.push_back({{"ITEM " + std::to_string(i * 7919 % kCount)}});
    MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, items);
  }

  // The report's lines of the error's description, subcode, file and code.
  static void ExpectReport(const std::string& log, const std::string& description, int subcode,
                           const std::string& file, int dos_code) {
    EXPECT_TRUE(Has(log, "Description .......: " + description + "\r\n")) << log;
    EXPECT_TRUE(Has(log, "System Code .......: " + std::to_string(subcode) + "\r\n")) << log;
    EXPECT_TRUE(Has(log, "Involved File .....: " + file + "\r\n")) << log;
    EXPECT_TRUE(Has(log, "Dos Error Code ....: " + std::to_string(dos_code) + "\r\n")) << log;
  }

  fs::path dir_;
};

// A FIFO, a socket or a device where a table or its memo file is expected is
// read as nothing ("Corruption detected" for a table, "Read error" for a memo
// file, code 31); a directory fails its open as a file that may not be
// opened (silently), and the run meets the error that follows from that.
TEST_F(FileSafetyTest, ASpecialFileWhereATableIsExpectedEndsTheRunWithItsError) {
  struct Want {
    std::string description;
    int subcode;
    std::string file;
    int dos_code;
  };
  const Want kUnreadableItems = {"Corruption detected", 1012, "m206.dbf", 31};
  const Want kUnreadablePrices = {"Corruption detected", 1012, "qvt_precos.dbf", 31};
  // The item master not opened: the index build has no work area.
  const Want kNoItemMaster = {"Workarea not in use", 2001, "", 0};
  const Want kNoPriceTable = {"Alias does not exist", 1002, "", 0};
  struct {
    const char* name;
    uint8_t version;  // of the item master: its memo kind
    Special kind;
    Want want;
  } kCases[] = {
      {"m206.dbf", 0x03, Special::kFifo, kUnreadableItems},
      {"m206.dbf", 0x03, Special::kSocket, kUnreadableItems},
      {"m206.dbf", 0x03, Special::kCharDevice, kUnreadableItems},
      {"m206.dbf", 0x03, Special::kDirectory, kNoItemMaster},
      {"qvt_precos.dbf", 0x03, Special::kFifo, kUnreadablePrices},
      {"qvt_precos.dbf", 0x03, Special::kSocket, kUnreadablePrices},
      {"qvt_precos.dbf", 0x03, Special::kCharDevice, kUnreadablePrices},
      {"qvt_precos.dbf", 0x03, Special::kDirectory, kNoPriceTable},
      {"m206.dbt", 0x83, Special::kFifo, {"Read error", 1010, "m206.dbt", 31}},
      {"m206.dbt", 0x83, Special::kSocket, {"Read error", 1010, "m206.dbt", 31}},
      {"m206.dbt", 0x83, Special::kCharDevice, {"Read error", 1010, "m206.dbt", 31}},
      {"m206.dbt", 0x83, Special::kDirectory, kNoItemMaster},
      {"m206.fpt", 0xF5, Special::kFifo, {"Read error", 1010, "m206.fpt", 31}},
      {"m206.fpt", 0xF5, Special::kSocket, {"Read error", 1010, "m206.fpt", 31}},
      {"m206.fpt", 0xF5, Special::kCharDevice, {"Read error", 1010, "m206.fpt", 31}},
      {"m206.fpt", 0xF5, Special::kDirectory, kNoItemMaster},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " as " + SpecialName(c.kind));
    Reset();
    if (c.version != 0x03) {
      MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, {{{"CAFE"}}}, WithVersion(c.version));
      fs::remove(dir_ / c.name);
    } else {
      fs::remove(dir_ / c.name);
    }
    const std::string prices = ReadFile(dir_ / "qvt_precos.dbf");
    std::string why;
    if (!MakeSpecial(c.name, c.kind, &why)) {
      std::cout << "[ SKIPPED ROW ] " << c.name << " as " << SpecialName(c.kind) << ": " << why
                << "\n";
      continue;
    }
    const Result r = Run({"//NOALERT", "//GT:nul"});
    ASSERT_EQ(r.code, 1) << "137: the run hung";
    const std::string log = ReadFile(dir_ / "error.log");
    ExpectReport(log, c.want.description, c.want.subcode, c.want.file, c.want.dos_code);
    if (std::string(c.name) != "qvt_precos.dbf") {
      EXPECT_TRUE(ReadFile(dir_ / "qvt_precos.dbf") == prices) << "the price table changed";
    }
  }
}

// A FIFO where a table or its memo file is expected is refused by its kind
// without ever being opened for reading: a writer waiting at its other end
// never sees a reader (a FIFO opened for reading would be one that a writer
// process can feed).
TEST_F(FileSafetyTest, AFifoWhereATableIsExpectedIsNeverOpened) {
  struct {
    const char* name;
    uint8_t version;  // of the item master: its memo kind
    const char* description;
    int subcode;
  } kCases[] = {
      {"m206.dbf", 0x03, "Corruption detected", 1012},
      {"qvt_precos.dbf", 0x03, "Corruption detected", 1012},
      {"m206.dbt", 0x83, "Read error", 1010},
      {"m206.fpt", 0xF5, "Read error", 1010},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Reset();
    if (c.version != 0x03)
      MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, {{{"CAFE"}}}, WithVersion(c.version));
    fs::remove(dir_ / c.name);
    ASSERT_EQ(::mkfifo((dir_ / c.name).c_str(), 0666), 0);
    FifoWriter writer((dir_ / c.name).string());
    ASSERT_TRUE(writer.waiting());
    const Result r = Run({"//NOALERT", "//GT:nul"});
    ASSERT_EQ(r.code, 1) << "137: the run hung";
    ExpectReport(ReadFile(dir_ / "error.log"), c.description, c.subcode, c.name, 31);
    EXPECT_FALSE(writer.Opened()) << "the FIFO was opened";
  }
}

// The price table and a FIFO exchange their names again and again while runs
// start: a run finds one or the other, never opens the FIFO, and either
// passes or ends with the FIFO's "Corruption detected".
TEST_F(FileSafetyTest, AFifoSwappedWithTheTableIsNeverOpened) {
  const std::string prices = ReadFile(dir_ / "qvt_precos.dbf");
  const fs::path table = dir_ / "qvt_precos.dbf";
  const fs::path other = dir_ / "swap";
  ASSERT_EQ(::mkfifo(other.c_str(), 0666), 0);
  FifoWriter writer(other.string());
  ASSERT_TRUE(writer.waiting());
  const pid_t swapper = ::fork();
  if (swapper == 0) {
    for (;;) ::renameat2(AT_FDCWD, table.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
  }
  ASSERT_GT(swapper, 0);
  int passed = 0, refused = 0;
  constexpr int kRuns = 40;
  for (int i = 0; i < kRuns; ++i) {
    fs::remove(dir_ / "error.log");
    const Result r = Run({"//NOALERT", "//GT:nul"});
    if (r.code == 0) ++passed;
    if (r.code == 1 &&
        Has(ReadFile(dir_ / "error.log"), "Description .......: Corruption detected\r\n"))
      ++refused;
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  std::cout << "[ RUNS ] " << passed << " passed, " << refused << " met the FIFO, of " << kRuns
            << "\n";
  EXPECT_EQ(passed + refused, kRuns) << "a run ended otherwise (137: it hung)";
  EXPECT_FALSE(writer.Opened()) << "the FIFO was opened";
  const fs::path regular = fs::is_regular_file(table) ? table : other;
  EXPECT_TRUE(ReadFile(regular) == prices) << "the price table changed";
}

// A process that holds a lease on a table or its memo file (a file server
// takes one for a client's oplock or write delegation) is waited for as any
// open waits for it: the run goes on once it lets go, and ends as a run
// without the lease does, with the same index.
TEST_F(FileSafetyTest, ALeaseOnATableIsWaitedFor) {
  struct {
    const char* name;
    uint8_t version;  // of the item master: its memo kind
  } kCases[] = {
      {"m206.dbf", 0x03},
      {"qvt_precos.dbf", 0x03},
      {"m206.dbt", 0x83},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Reset();
    if (c.version != 0x03)
      MakeTable(dir_.string(), "m206", {{"C030", 'C', 40}}, {{{"CAFE"}}}, WithVersion(c.version));
    const Result clean = Run({"//NOALERT", "//GT:nul"});
    const std::string index = ReadFile(dir_ / "m206.ntx");
    ASSERT_FALSE(index.empty());
    const bool report = fs::exists(dir_ / "error.log");
    fs::remove(dir_ / "m206.ntx");
    fs::remove(dir_ / "error.log");
    LeaseHolder holder((dir_ / c.name).string(), 1000, 20000);
    if (!holder.taken()) GTEST_SKIP() << "no lease on this file system: " << holder.why();
    const Result r = Run({"//NOALERT", "//GT:nul"});
    EXPECT_TRUE(holder.Broken()) << "the run never opened the file";
    EXPECT_EQ(r.code, clean.code);
    EXPECT_EQ(r.err, clean.err);
    EXPECT_TRUE(ReadFile(dir_ / "m206.ntx") == index) << "the index differs";
    EXPECT_EQ(fs::exists(dir_ / "error.log"), report);
  }
}

// Where /proc is not mounted (a container), the tables are opened by their
// names: the run passes as anywhere else, and a FIFO is still refused.
TEST_F(FileSafetyTest, WithoutProcTheTablesOpenByTheirNames) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime reads its options and its leak check's threads
  // from /proc: a sanitized program cannot run without it.
  GTEST_SKIP() << "a sanitized build needs /proc";
#endif
  const std::string kWithoutProc =
      "unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /proc && exec \"$@\"' sh ";
  if (std::system("unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /proc' "
                  ">/dev/null 2>&1") != 0)
    GTEST_SKIP() << "unshare -m and a mount over /proc are refused here";
  const Result clean = Run({"//NOALERT", "//GT:nul"});
  ASSERT_EQ(clean.code, 0);
  const std::string index = ReadFile(dir_ / "m206.ntx");
  fs::remove(dir_ / "m206.ntx");
  {
    SCOPED_TRACE("the sample tables");
    const Result r = Run({"//NOALERT", "//GT:nul"}, kWithoutProc);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir_ / "m206.ntx") == index) << "the index differs";
  }
  {
    SCOPED_TRACE("a FIFO as the price table");
    fs::remove(dir_ / "qvt_precos.dbf");
    ASSERT_EQ(::mkfifo((dir_ / "qvt_precos.dbf").c_str(), 0666), 0);
    const Result r = Run({"//NOALERT", "//GT:nul"}, kWithoutProc);
    ASSERT_EQ(r.code, 1) << "137: the run hung";
    ExpectReport(ReadFile(dir_ / "error.log"), "Corruption detected", 1012, "qvt_precos.dbf", 31);
  }
  {
    // Only a process that may link any descriptor links a nameless file in
    // without /proc: a plain user's report is made under a temporary name.
    SCOPED_TRACE("the same, run by a user without privileges");
    fs::remove(dir_ / "error.log");
    fs::remove(dir_ / "m206.ntx");
    fs::permissions(dir_, fs::perms::all);
    for (const fs::directory_entry& e : fs::directory_iterator(dir_))
      fs::permissions(e.path(), fs::perms::all);
    const Result r = Run({"//NOALERT", "//GT:nul"},
                         kWithoutProc + "setpriv --reuid=65534 --regid=65534 --clear-groups ");
    ASSERT_EQ(r.code, 1) << r.err;
    ExpectReport(ReadFile(dir_ / "error.log"), "Corruption detected", 1012, "qvt_precos.dbf", 31);
  }
}

// The index file, the report and the trace file are written only into a
// regular file: a FIFO or a device of that name is left as it is, and no
// open of it blocks, also where no terminal is there (the console's failure,
// unrecoverable error 10001, appends its text to the report).
TEST_F(FileSafetyTest, ASpecialFileWhereTheRunWritesIsLeftAlone) {
  const std::string kConsoleFailure = "\r\nUnrecoverable error 10001: Can't allocate console\r\n";
  // The index file: its create error with access denied, as for a link.
  for (Special kind : {Special::kFifo, Special::kCharDevice}) {
    SCOPED_TRACE(std::string("m206.ntx as ") + SpecialName(kind));
    Reset();
    std::string why;
    if (!MakeSpecial("m206.ntx", kind, &why)) {
      std::cout << "[ SKIPPED ROW ] m206.ntx: " << why << "\n";
      continue;
    }
    const Result r = Run({"//NOALERT", "//GT:nul"});
    ASSERT_EQ(r.code, 1) << "137: the run hung";
    ExpectReport(ReadFile(dir_ / "error.log"), "Create error", 1006, "m206.ntx", 5);
  }
  {
    SCOPED_TRACE("error.log as a FIFO, no terminal");
    Reset();
    ASSERT_EQ(::mkfifo((dir_ / "error.log").c_str(), 0666), 0);
    const Result r = Run({}, "setsid -w ");
    ASSERT_EQ(r.code, 1) << "137: the run hung";
    EXPECT_EQ(r.err, kConsoleFailure);
    EXPECT_TRUE(fs::is_fifo(dir_ / "error.log"));
  }
  {
    // A block device, whose writes would land in the file behind it.
    SCOPED_TRACE("error.log as a block device, no terminal");
    Reset();
    const fs::path backing = dir_.string() + "-disk.img";
    std::ofstream(backing).write(std::string(65536, 'x').data(), 65536);
    std::string device;
    if (FILE* p =
            ::popen(("losetup -f --show '" + backing.string() + "' 2>/dev/null").c_str(), "r")) {
      char line[256] = {};
      if (std::fgets(line, sizeof line, p) != nullptr) device = line;
      ::pclose(p);
    }
    while (!device.empty() && device.back() == '\n') device.pop_back();
    struct stat st {};
    if (device.empty() || ::stat(device.c_str(), &st) != 0 ||
        ::mknod((dir_ / "error.log").c_str(), S_IFBLK | 0666, st.st_rdev) != 0) {
      std::cout << "[ SKIPPED ROW ] a loop device needs root and losetup\n";
    } else {
      const Result r = Run({}, "setsid -w ");
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, kConsoleFailure);
      std::system(("losetup -d '" + device + "'").c_str());
      EXPECT_EQ(ReadFile(backing), std::string(65536, 'x')) << "the device was written";
    }
    fs::remove(backing);
  }
}

// A file of the run that is a table under another name (here a bind mount:
// one inode, one link, no symbolic link) is not written: the index file's
// create error with access denied, no report, the trace file left as it is.
TEST_F(FileSafetyTest, AFileOfTheRunIsNeverOneOfItsTables) {
  struct {
    const char* file;
    const char* table;
    bool remove_prices;  // for a failed run with the item master open
    int exit_code;
  } kCases[] = {
      {"m206.ntx", "qvt_precos.dbf", false, 1},
      {"error.log", "m206.dbf", true, 1},
      {"trace.log", "qvt_precos.dbf", false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.table) + " mounted onto " + c.file);
    Reset();
    if (c.remove_prices) fs::remove(dir_ / "qvt_precos.dbf");
    const std::string table = ReadFile(dir_ / c.table);
    Result r;
    {
      Mount m;
      if (!BindMount(m, c.table, c.file))
        GTEST_SKIP() << "a bind mount needs root and mount rights (" << std::strerror(errno) << ")";
      r = Run({"//NOALERT", "//GT:nul"});
    }
    EXPECT_EQ(r.code, c.exit_code);
    EXPECT_TRUE(ReadFile(dir_ / c.table) == table) << "the table changed";
    if (std::string(c.file) == "m206.ntx") {
      ExpectReport(ReadFile(dir_ / "error.log"), "Create error", 1006, "m206.ntx", 5);
    }
  }
}

// A snapshot of the folder made of hard links (cp -al, rsnapshot, rsync
// --link-dest): every later run writes its files anew, and the snapshot's
// names keep the bytes they had.
TEST_F(FileSafetyTest, ASnapshotOfHardLinksKeepsItsBytes) {
  std::ofstream(dir_ / "m206.ntx") << "OLD INDEX";
  std::ofstream(dir_ / "error.log") << "OLD REPORT";
  std::ofstream(dir_ / "trace.log") << "OLD TRACE";
  const fs::path snapshot = dir_.string() + "-snapshot";
  fs::remove_all(snapshot);
  ASSERT_EQ(std::system(("cp -al '" + dir_.string() + "' '" + snapshot.string() + "'").c_str()), 0);
  struct {
    const char* name;
    bool remove_items;  // a failed run, which writes a report
    int code;
  } kRuns[] = {{"a clean run", false, 0}, {"a failed run", true, 1}};
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.name);
    if (run.remove_items) fs::remove(dir_ / "m206.dbf");
    const Result r = Run({"//NOALERT", "//GT:nul"});
    EXPECT_EQ(r.code, run.code) << ReadFile(dir_ / "error.log");
    // Each name the run wrote is a new file: the snapshot's is alone.
    for (const char* name : {"m206.ntx", "error.log", "trace.log"}) {
      SCOPED_TRACE(name);
      const bool written = std::string(name) != "error.log" || run.remove_items;
      EXPECT_EQ(fs::hard_link_count(snapshot / name), written ? 1u : 2u);
    }
    EXPECT_EQ(ReadFile(snapshot / "m206.ntx"), "OLD INDEX");
    EXPECT_EQ(ReadFile(snapshot / "error.log"), "OLD REPORT");
    EXPECT_EQ(ReadFile(snapshot / "trace.log"), "OLD TRACE");
    EXPECT_EQ(ReadFile(dir_ / "trace.log"), "");
  }
  EXPECT_EQ(fs::file_size(dir_ / "m206.ntx"), 2048u);
  ExpectReport(ReadFile(dir_ / "error.log"), "Open error", 1001, "m206.dbf", 2);
  fs::remove_all(snapshot);
}

// A single file bind-mounted onto a name the run writes (a container's
// volume of one file) cannot be replaced: it is written in place, as is a
// file in a directory that takes no new entries. A table under the name is
// still refused (AFileOfTheRunIsNeverOneOfItsTables).
TEST_F(FileSafetyTest, ANameThatCannotBeReplacedIsWrittenInPlace) {
  struct {
    const char* file;
    bool remove_items;
    int code;
  } kCases[] = {
      {"m206.ntx", false, 0},
      {"error.log", true, 1},
      {"trace.log", false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("a file bind-mounted onto ") + c.file);
    Reset();
    if (c.remove_items) fs::remove(dir_ / "m206.dbf");
    std::ofstream(dir_ / "host-file") << "OLD CONTENT";
    Result r;
    {
      Mount m;
      if (!BindMount(m, "host-file", c.file))
        GTEST_SKIP() << "a bind mount needs root and mount rights (" << std::strerror(errno) << ")";
      r = Run({"//NOALERT", "//GT:nul"});
    }
    EXPECT_EQ(r.code, c.code);
    const std::string written = ReadFile(dir_ / "host-file");
    if (std::string(c.file) == "m206.ntx") {
      EXPECT_EQ(written.size(), 2048u);
    } else if (std::string(c.file) == "error.log") {
      ExpectReport(written, "Open error", 1001, "m206.dbf", 2);
    } else {
      EXPECT_EQ(written, "");
    }
  }
  {
    SCOPED_TRACE("a directory that takes no new entries");
    Reset();
    std::ofstream(dir_ / "m206.ntx") << "OLD INDEX";
    std::ofstream(dir_ / "trace.log") << "OLD TRACE";
    const auto inode = [this](const char* name) {
      struct stat st {};
      ::stat((dir_ / name).c_str(), &st);
      return st.st_ino;
    };
    const ino_t index = inode("m206.ntx"), trace = inode("trace.log");
    if (std::system(("chattr +i '" + dir_.string() + "' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "chattr +i needs root and a file system that keeps the flag";
    // The run's output goes elsewhere: the directory takes no file for it.
    const Result r = test_support::RunProgram({.directory = dir_,
                                               .args = {"//GT:nul"},
                                               .kill_after_seconds = 30,
                                               .read_out = false,
                                               .read_err = false});
    std::system(("chattr -i '" + dir_.string() + "'").c_str());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(inode("m206.ntx"), index);
    EXPECT_EQ(inode("trace.log"), trace);
    EXPECT_EQ(fs::file_size(dir_ / "m206.ntx"), 2048u);
    EXPECT_EQ(ReadFile(dir_ / "trace.log"), "");
  }
}

// Another process keeps putting a hard link of the price table under
// m206.ntx while the program runs: whatever the name holds when it is looked
// at, the table is never written (the run either replaces the link or refuses
// the table with its create error).
TEST_F(FileSafetyTest, ALinkSwappedUnderTheIndexNameNeverReachesTheTable) {
  const std::string prices = ReadFile(dir_ / "qvt_precos.dbf");
  // Killed however the test ends.
  struct Swapper {
    pid_t pid = ::fork();
    ~Swapper() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } swapper;
  ASSERT_GE(swapper.pid, 0);
  if (swapper.pid == 0) {
    const std::string table = (dir_ / "qvt_precos.dbf").string();
    const std::string fresh = (dir_ / "swap.tmp").string();
    const std::string name = (dir_ / "m206.ntx").string();
    for (;;) {
      ::unlink(fresh.c_str());
      if (::link(table.c_str(), fresh.c_str()) == 0) ::rename(fresh.c_str(), name.c_str());
    }
  }
  int refused = 0;
  for (int n = 0; n < 20; ++n) {
    const Result r = test_support::RunProgram({.directory = dir_,
                                               .args = {"//NOALERT", "//GT:nul"},
                                               .kill_after_seconds = 30,
                                               .read_out = false,
                                               .read_err = false});
    EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code;
    if (r.code == 1) ++refused;
    ASSERT_TRUE(ReadFile(dir_ / "qvt_precos.dbf") == prices) << "the price table changed";
  }
  std::cout << "[ INFO ] " << refused << " of 20 runs met the table under the name\n";
}

// The disk fills during the index build: the report cannot be written whole
// either, and the earlier error.log stays as it was, never an empty or a cut
// one.
TEST_F(FileSafetyTest, AFullDiskLeavesTheEarlierReport) {
  Mount m;
  if (!SmallDisk(m, "disk", "size=256k"))
    GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
  std::vector<RecordSpec> items;
  for (int i = 0; i < 3000; ++i) items.push_back({{"ITEM " + std::to_string(i)}});
  MakeTable(m.at.string(), "m206", {{"C030", 'C', 40}}, items);
  MakeTable(m.at.string(), "qvt_precos", {{"DESCRICAO", 'C', 40}}, {{{"ITEM 1"}}});
  const std::string earlier = "An earlier report\r\n";
  std::ofstream(m.at / "error.log") << earlier;
  const Result r = test_support::RunProgram({.directory = m.at,
                                             .args = {"//GT:nul", "//NOALERT"},
                                             .kill_after_seconds = 30,
                                             .read_out = false,
                                             .read_err = false});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(ReadFile(m.at / "error.log"), earlier);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(m.at)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"error.log", "m206.dbf", "m206.ntx", "qvt_precos.dbf"}));
}

// The error output (the standard error, or the standard output or the
// descriptor that //STDERR names) inherited open on a table receives nothing;
// nor does one open read-write on any regular file (2<>, which only a typo
// makes), here a copy of the price table that stands for the table seen
// through an overlay or a FUSE mirror, under another device and inode. A
// file opened write-only (2> and 2>>) gets the text as always.
TEST_F(FileSafetyTest, TheErrorOutputIsNeverATable) {
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string redirect;       // the file it opens follows its last '>'
    bool remove_items = false;  // a failed run: the error lines too
  } kCases[] = {
      {"standard error on the price table", {"//INFO"}, " 2<>qvt_precos.dbf"},
      {"standard output on the price table", {"//STDERR", "//INFO"}, " 1<>qvt_precos.dbf"},
      {"descriptor 4 on the price table", {"//STDERR:4", "//INFO"}, " 4<>qvt_precos.dbf"},
      {"error lines, standard error on the price table", {"//NOALERT"}, " 2<>qvt_precos.dbf", true},
      {"standard error read-write on a copy", {"//INFO"}, " 2<>copia.dbf"},
      {"descriptor 4 read-write on a copy", {"//STDERR:4", "//INFO"}, " 4<>copia.dbf"},
      {"standard error written to a file", {"//INFO"}, " 2>info.txt"},
      {"standard error appended to a file", {"//INFO"}, " 2>>info.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Reset();
    if (c.remove_items) fs::remove(dir_ / "m206.dbf");
    fs::copy_file(dir_ / "qvt_precos.dbf", dir_ / "copia.dbf");
    std::ofstream(dir_ / "info.txt") << "before\r\n";
    const std::string file = c.redirect.substr(c.redirect.rfind('>') + 1);
    const std::string before = ReadFile(dir_ / file);
    std::vector<std::string> args = c.args;
    args.push_back("//GT:nul");
    const Result r = Run(args, "", c.redirect);
    EXPECT_EQ(r.code, c.remove_items ? 1 : 0);
    const std::string after = ReadFile(dir_ / file);
    if (Has(c.redirect, "<>")) {
      EXPECT_TRUE(after == before) << file << " changed";
    } else {
      EXPECT_EQ(after.rfind("before\r\n", 0) == 0, Has(c.redirect, ">>")) << after;
      EXPECT_TRUE(Has(after, "DS avail=")) << after;
    }
  }
}

// A //STDERR number that is not open sends the error output nowhere: not to
// the standard error, not to a file that later gets the number.
TEST_F(FileSafetyTest, AStderrNumberNotOpenSendsTheTextNowhere) {
  struct {
    const char* name;
    const char* number;
    const char* prefix;
    const char* redirect;
  } kCases[] = {
      {"closed", "//STDERR:6", "", " 6>&-"},
      {"the first number a table would get", "//STDERR:3", "", " 3>&-"},
      {"past the descriptor limit", "//STDERR:200", "ulimit -n 100; ", ""},
      {"capped", "//STDERR:4294967301", "", ""},
  };
  const std::string items = ReadFile(dir_ / "m206.dbf");
  const std::string prices = ReadFile(dir_ / "qvt_precos.dbf");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result r = Run({c.number, "//INFO", "//GT:nul"}, c.prefix, c.redirect);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(ReadFile(dir_ / "m206.dbf") == items) << "the item master changed";
    EXPECT_TRUE(ReadFile(dir_ / "qvt_precos.dbf") == prices) << "the price table changed";
  }
}

// A temporary directory that refuses every removal (append-only) keeps no
// sort file after the build.
TEST_F(FileSafetyTest, TheSortFileGoesFromAnAppendOnlyDirectory) {
  SortedThroughTheTemporaryFile();
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  if (std::system(("chattr +a '" + tmp.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +a needs root and a file system that keeps the flag";
  const Result r = Run({"//GT:nul", "//NOALERT"}, "TMPDIR='" + tmp.string() + "' ");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename());
  std::system(("chattr -a '" + tmp.string() + "'").c_str());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(left.empty()) << left.front();
}

// The temporary sort file's failures carry the system's code, mapped as for
// every other file of the run.
TEST_F(FileSafetyTest, TheSortFileFailuresCarryTheSystemCode) {
  SortedThroughTheTemporaryFile();
  std::ofstream(dir_ / "a-file") << "x";
  ASSERT_EQ(::mkfifo((dir_ / "a-fifo").c_str(), 0666), 0);
  struct {
    const char* name;
    std::string tmpdir;
    int subcode;
    int dos_code;
  } kCases[] = {
      {"missing", (dir_ / "none").string(), 1060, 3},
      {"a file", (dir_ / "a-file").string(), 1060, 3},
      {"a FIFO", (dir_ / "a-fifo").string(), 1060, 3},
      {"a name too long", (dir_ / std::string(300, 'n')).string(), 1060, 206},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "error.log");
    const Result r = Run({"//GT:nul", "//NOALERT"}, "TMPDIR='" + c.tmpdir + "' ");
    EXPECT_EQ(r.code, 1);
    const std::string log = ReadFile(dir_ / "error.log");
    EXPECT_TRUE(Has(log, "System Code .......: " + std::to_string(c.subcode) + "\r\n")) << log;
    EXPECT_TRUE(Has(log, "Dos Error Code ....: " + std::to_string(c.dos_code) + "\r\n")) << log;
  }
  // Directories that need a mount: read-only, out of inodes, full.
  struct {
    const char* name;
    const char* options;
    unsigned long flags;
    int subcode;
    int dos_code;
  } kMounted[] = {
      {"read-only", "size=1m", MS_RDONLY, 1060, 5},
      {"out of inodes", "size=1m,nr_inodes=1", 0, 1060, 112},
      {"full", "size=64k", 0, 1061, 112},
  };
  for (const auto& c : kMounted) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "error.log");
    Mount m;
    if (!SmallDisk(m, std::string("disk-") + std::to_string(&c - kMounted), c.options, c.flags)) {
      std::cout << "[ SKIPPED ROW ] mounting a tmpfs is refused here: " << std::strerror(errno)
                << "\n";
      continue;
    }
    const Result r = Run({"//GT:nul", "//NOALERT"}, "TMPDIR='" + m.at.string() + "' ");
    EXPECT_EQ(r.code, 1);
    const std::string log = ReadFile(dir_ / "error.log");
    EXPECT_TRUE(Has(log, "System Code .......: " + std::to_string(c.subcode) + "\r\n")) << log;
    EXPECT_TRUE(Has(log, "Dos Error Code ....: " + std::to_string(c.dos_code) + "\r\n")) << log;
  }
}

}  // namespace
