/*
 * Runs both sync calls on real entries of a temporary folder and on bare descriptors, checking the
 * error number that comes back.
 */
#include "platform/storage_sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/posix_fd.h"
#include "tests/support/temp_dir.h"

namespace echoback {
namespace {

TEST(StorageSyncTest, FoldersFilesDevicesAndWhatIsGone) {
  testing::ScopedTempDir dir;
  testing::WriteBytes("FILE", "bytes");
  ASSERT_EQ(mkfifo("FIFO", 0600), 0);
  EXPECT_EQ(SyncFolder("."), 0);
  EXPECT_EQ(SyncFolder("FILE"), 0);
  // fsync refuses a FIFO with EINVAL, which SyncOpen turns into 0.
  EXPECT_EQ(SyncFolder("FIFO"), 0) << "opened without waiting for a writer";
  EXPECT_EQ(SyncFolder("GONE"), ENOENT);
  UniqueFd null = OpenFd("/dev/null", O_WRONLY);
  EXPECT_EQ(SyncOpen(null.get()), 0) << "a device needs no sync";
  EXPECT_EQ(SyncOpen(-1), EBADF);
}

}  // namespace
}  // namespace echoback
