/*
 * Checks the uid lookup on a socketpair, whose two ends both belong to the test process, on a
 * pipe, and on a connection from a forked child that has switched to another user. The last case
 * needs root and is skipped without it. There the parent listens before it forks, so the child's
 * connect() finds the socket ready.
 */
#include "platform/peer_uid.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/posix_fd.h"
#include "tests/support/child_process.h"

namespace echoback {
namespace {

TEST(PeerUidTest, OwnPeerAndNoSocket) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  EXPECT_EQ(PeerUid(ours.get()), geteuid());
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reading(ends[0]);
  UniqueFd writing(ends[1]);
  EXPECT_EQ(PeerUid(reading.get()), std::nullopt) << "a pipe has no peer";
}

// The uid is the one the kernel recorded for the connecting process, not
// anything the peer says.
TEST(PeerUidTest, ConnectionOfAnotherUser) {
  uid_t nobody = 0;
  gid_t group = 0;
  if (geteuid() != 0 || !testing::NobodyIds(nobody, group)) {
    GTEST_SKIP() << "needs root and a user nobody";
  }
  // An abstract name: no folder that nobody would have to reach.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = "echoback-peer-uid-" + std::to_string(getpid());
  // The zero left in sun_path[0] makes the name abstract. No terminator is copied, and the size
  // below stops at the last character, because each byte it covers counts as part of the name.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  auto size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size),
            0);
  ASSERT_EQ(listen(listener.get(), 1), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group changes first: once the uid is no longer root's, the gid could not be switched.
    if (setresgid(group, group, group) != 0 ||
        setresuid(nobody, nobody, nobody) != 0) {
      _exit(126);
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    char byte;
    // read() returns 0 only when the parent closes its end, so the child stays connected while its
    // uid is looked up.
    _exit(connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                  read(fd, &byte, 1) == 0
              ? 0
              : 1);
  }
  UniqueFd connection(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(connection.valid());
  EXPECT_EQ(PeerUid(connection.get()), nobody);
  // Ends the child's read(); waiting for the child before this would block both processes.
  connection.Close();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace echoback
