/*
 * Passes literal text to ParseHostConfig and LockFileFor and compares the results, with no file
 * read: the second argument of ParseHostConfig only names the source in a failure.
 */
#include "fbb/host_config.h"

#include <gtest/gtest.h>

#include "adapter/failure.h"

namespace echoback::fbb {
namespace {

using adapter::Failure;

TEST(HostConfigTest, ReadsTheFourKeysAsTheHostWritesThem) {
  HostConfig config = ParseHostConfig(
      "# FBB set-up\n"
      "version = FBB7.0.11\n"
      "callsign = q9brd.#TEST.XX\n"
      "ssid = 1\n"
      "SYSOP=Q9OP\r\n"
      "server = ECHO  echo   Message verification\n"
      "#import = /not/this\n"
      "data = /b/var\n"
      "import  =  /b/var/mail/mail.in  \n",
      "fbb.conf");
  EXPECT_EQ(config.board, "Q9BRD");
  EXPECT_EQ(config.sysop, "Q9OP");
  EXPECT_EQ(config.data_dir, "/b/var");
  EXPECT_EQ(config.import_file, "/b/var/mail/mail.in");
  EXPECT_EQ(config.lock_file, "/b/var/mail/mail.lck");
}

TEST(HostConfigTest, DefaultsAndTheHostsSixCharacters) {
  // "Q9BOARD" has seven characters and loses its "D"; the sysop falls back to the callsign already
  // cut.
  HostConfig config = ParseHostConfig("callsign = Q9BOARD.#TEST.XX\n", "f");
  EXPECT_EQ(config.board, "Q9BOAR");
  EXPECT_EQ(config.sysop, "Q9BOAR");
  EXPECT_EQ(config.data_dir, "/var/ax25/fbb");
  EXPECT_EQ(config.import_file, "/var/ax25/fbb/mail/mail.in");
  EXPECT_EQ(config.lock_file, "/var/ax25/fbb/mail/mail.lck");
}

TEST(HostConfigTest, NoCallsignIsAFailure) {
  // A callsign inside a comment line does not count.
  EXPECT_THROW(ParseHostConfig("data = /b\n# callsign = Q9BRD\n", "f"),
               Failure);
}

TEST(HostConfigTest, LockFileReplacesOrAddsTheExtension) {
  EXPECT_EQ(LockFileFor("/v/mail.in"), "/v/mail.lck");
  // Only the last dot starts the extension. In the next two cases the dot belongs to the folder or
  // begins the name, so ".lck" is added instead.
  EXPECT_EQ(LockFileFor("/v/mail.x.in"), "/v/mail.x.lck");
  EXPECT_EQ(LockFileFor("/v.d/mail"), "/v.d/mail.lck");
  EXPECT_EQ(LockFileFor("/v/.mail"), "/v/.mail.lck");
}

}  // namespace
}  // namespace echoback::fbb
