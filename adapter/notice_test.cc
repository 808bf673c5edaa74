/*
 * Takes notices through their whole life in a temporary folder: left, read back in order, put into
 * words and removed, with the limit per message tested apart.
 */
#include "adapter/notice.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace echoback::adapter {
namespace {

using echoback::testing::ScopedTempDir;
using echoback::testing::WriteBytes;

TEST(NoticeTest, NoticesAreDeliveredOldestFirstAndThenForgotten) {
  ScopedTempDir dir;
  std::string folder = (dir.path() / "untold").string();
  EXPECT_TRUE(PendingNotices(folder).empty());
  // The later notice is left first, so the order checked below must come from the names and not
  // from when the files were made.
  LeaveNotice(folder, "20261223-171701", "2.1.b",
              {"2026-12-23 17:17:01", "", false, "/d/l_serv02.in", "lock", ""});
  LeaveNotice(folder, "20261223-171700", "1.1.b",
              {"2026-12-23 17:17:00", "Q1SEND", true, "/h/a.in", "why", ""});
  // Its stamp sorts before both notices, yet with one line it is no notice and is passed over.
  WriteBytes(std::filesystem::path(folder) / "20261223-171659.x", "junk\n");
  std::vector<HeldNotice> notices = PendingNotices(folder);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(NoticeText(notices),
            "2 requests were held since 2026-12-23 17:17:00:\r\n"
            "2026-12-23 17:17:00, from Q1SEND: why\r\n"
            "  kept as /h/a.in\r\n"
            "2026-12-23 17:17:01, from an unknown sender: lock\r\n"
            "  not kept; it was in /d/l_serv02.in\r\n");
  // 42 characters end just before the seconds; the point here is the singular "request was".
  EXPECT_EQ(NoticeText({notices[0]}).substr(0, 42),
            "1 request was held since 2026-12-23 17:17:");
  ForgetNotices(notices);
  EXPECT_TRUE(PendingNotices(folder).empty());
  EXPECT_EQ(std::filesystem::status(folder).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(NoticeTest, AtMostSoManyInOneMessage) {
  ScopedTempDir dir;
  std::string folder = (dir.path() / "untold").string();
  // Counting from 100 keeps three digits, so names sort as numbers do: 53 notices, s100 to s152,
  // of which the first 50 end at s149.
  for (std::size_t n = 0; n < kMostNotices + 3; ++n) {
    LeaveNotice(folder, "s" + std::to_string(100 + n), "o",
                {"t" + std::to_string(100 + n), "C", true, "/h/x.in", "r", ""});
  }
  std::vector<HeldNotice> first = PendingNotices(folder);
  ASSERT_EQ(first.size(), kMostNotices);
  EXPECT_EQ(first.front().time, "t100");
  ForgetNotices(first);
  EXPECT_EQ(PendingNotices(folder).size(), 3u);
}

}  // namespace
}  // namespace echoback::adapter
