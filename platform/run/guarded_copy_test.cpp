#include "platform/run/guarded_copy.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/run/file_system.h"

namespace platform::run {
namespace {

// A file of three pages, mapped whole, then cut to 100 bytes behind the
// mapping's back as a program that ignores the lock would.
class GuardedCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/guarded_copy_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/data";
    page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::string bytes(3 * page_, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    std::ofstream(path_, std::ios::binary) << bytes;
    files_ = MakePosixFileSystem();
    ASSERT_EQ(files_->Open(path_, Access::kReadOnly, Share::kExclusive, &file_), kOsOk);
    map_ = file_->MapReadOnly();
    ASSERT_EQ(map_.size(), 3 * page_);
  }
  void TearDown() override {
    file_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string dir_, path_;
  size_t page_ = 0;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<File> file_;
  std::span<const uint8_t> map_;
};

TEST_F(GuardedCopyTest, CopiesWhatTheFileStillHasAndFailsPastItsNewEnd) {
  std::vector<uint8_t> out(10), whole_page(page_);
  ASSERT_TRUE(GuardedCopy(out.data(), map_.data() + 2 * page_ + 3, out.size()));
  EXPECT_EQ(out[0], 'a' + (2 * page_ + 3) % 26);
  ASSERT_EQ(::truncate(path_.c_str(), 100), 0);
  // Repeated faults: the handler stays in place and the copy after each reads.
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_FALSE(GuardedCopy(out.data(), map_.data() + 2 * page_, out.size()));
    // The fault comes midway through the copy.
    EXPECT_FALSE(GuardedCopy(whole_page.data(), map_.data() + 96, page_));
    ASSERT_TRUE(GuardedCopy(out.data(), map_.data() + 90, out.size()));
    EXPECT_EQ(out[9], 'a' + 99 % 26);
  }
}

TEST_F(GuardedCopyTest, FaultOutsideAGuardedCopyKeepsTheFormerDisposition) {
  std::vector<uint8_t> out(1);
  ASSERT_TRUE(GuardedCopy(out.data(), map_.data(), 1));  // the handler is installed
  ASSERT_EQ(::truncate(path_.c_str(), 100), 0);
  const volatile uint8_t* lost = map_.data() + 2 * page_;
  EXPECT_EXIT(
      {
        uint8_t b = *lost;
        std::exit(b == 0 ? 1 : 2);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace platform::run
