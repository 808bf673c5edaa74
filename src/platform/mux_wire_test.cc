/*
 * Checks the wire format, the socket names and the examination of the socket folder. The layout
 * tests compare encoded frames with bytes written out by hand, which catches an error that encoder
 * and decoder share; the round trips then check that decoding restores what was encoded. The
 * rejection tests spoil one thing in a valid frame and ask both the body-size function and the
 * decoder. The folder tests work on real directories and on the process's environment, so they
 * depend on the user and the place they run in.
 */
#include "platform/mux_wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace echoback {
namespace {

using namespace std::string_literals;

MuxRequest SampleRequest() {
  MuxRequest request;
  request.extended = true;
  // The registers all differ, and so do the two bytes of most of them, so that a swapped field or
  // byte order shows in the frame.
  request.registers = {0x9901, 0x0203, 0x0405, 0x0607, 0x0809,
                       0x0100, 0x0180, 0x0FD5, 0x1000, 0xFFFF};
  // The suffix makes a std::string of the whole literal; as a plain C string it would end at the
  // zero byte. It is 8 bytes long, the length the layout test expects.
  request.request_block = "\x04\0?K1ABC"s;
  request.answer_buffer = std::string(3, ' ');
  return request;
}

// Leaves `kept_open` and `number` at their defaults, so that its frame is the unmarked one the
// other tests start from.
MuxReply SampleReply() {
  MuxReply reply;
  reply.registers = {0x9901, 1, 2, 3, 4, 5, 6, 0x0001, 0x1000, 0x2000};
  reply.answer_buffer = "JO\0"s;
  return reply;
}

TEST(MuxWireTest, RequestFrameIsLaidOutByteByByte) {
  // By line: magic, version, form and the two marks; ten registers, low byte first; the lengths 8
  // and 3; the two blocks.
  std::string expected =
      "MX2F\x01\x01\0\0"s
      "\x01\x99\x03\x02\x05\x04\x07\x06\x09\x08"
      "\x00\x01\x80\x01\xD5\x0F\x00\x10\xFF\xFF"s
      "\x08\0\0\0\x03\0\0\0"s
      "\x04\0?K1ABC   "s;
  EXPECT_EQ(EncodeMuxRequest(SampleRequest()), expected);
}

TEST(MuxWireTest, ReplyFrameIsLaidOutByteByByte) {
  std::string expected =
      "MX2F\x01\0\0\0"s
      "\x01\x99\x01\0\x02\0\x03\0\x04\0\x05\0\x06\0\x01\0\x00\x10\x00\x20"s
      "\x03\0\0\0JO\0"s;
  EXPECT_EQ(EncodeMuxReply(SampleReply()), expected);
}

// The marks stand in bytes the first form reserved: bytes 6 and 7 of a
// request, byte 5 of a reply, and the reply's number in bytes 6 and 7;
// unmarked frames are byte for byte the first form's.
TEST(MuxWireTest, TheMarksOfAKeptConnection) {
  MuxRequest request = SampleRequest();
  request.more_calls = true;
  std::string frame = EncodeMuxRequest(request);
  EXPECT_EQ(frame.substr(0, 8), "MX2F\x01\x01\x01\0"s);
  // From byte 8 on nothing may move: a peer that ignores the marks must find registers, lengths
  // and blocks in the same places.
  EXPECT_EQ(frame.substr(8), EncodeMuxRequest(SampleRequest()).substr(8));
  request.conditional = true;
  EXPECT_EQ(EncodeMuxRequest(request).substr(0, 8), "MX2F\x01\x01\x01\x01"s);
  MuxReply reply = SampleReply();
  reply.kept_open = true;
  EXPECT_EQ(EncodeMuxReply(reply).substr(0, 8), "MX2F\x01\x01\0\0"s);
  // The two bytes differ, so that the order on the wire, 34 then 12, is tested too.
  reply.number = 0x1234;
  std::string numbered = EncodeMuxReply(reply);
  EXPECT_EQ(numbered.substr(0, 8), "MX2F\x01\x01\x34\x12"s);
  EXPECT_EQ(numbered.substr(8), EncodeMuxReply(SampleReply()).substr(8));
}

// Requests are numbered from 1 on a connection; 0 never comes, since it
// marks a reply that is not numbered.
TEST(MuxWireTest, CallNumbersRunFromOneAndSkipZero) {
  EXPECT_EQ(NextMuxCallNumber(0), 1);
  EXPECT_EQ(NextMuxCallNumber(1), 2);
  // The last number before the wrap is still used, so the skip of 0 does not come one step early.
  EXPECT_EQ(NextMuxCallNumber(0xFFFE), 0xFFFF);
  EXPECT_EQ(NextMuxCallNumber(0xFFFF), 1);
}

TEST(MuxWireTest, FramesSurviveTheRoundTrip) {
  for (bool extended : {false, true}) {
    for (bool more_calls : {false, true}) {
      MuxRequest request = SampleRequest();
      request.extended = extended;
      request.more_calls = more_calls;
      // The two marks are opposite in each round, so a decoder that took one byte for the other
      // would fail.
      request.conditional = !more_calls;
      std::optional<MuxRequest> decoded =
          DecodeMuxRequest(EncodeMuxRequest(request));
      ASSERT_TRUE(decoded) << "extended " << extended << " more " << more_calls;
      EXPECT_EQ(decoded->extended, extended);
      EXPECT_EQ(decoded->more_calls, more_calls);
      EXPECT_EQ(decoded->conditional, !more_calls);
      EXPECT_EQ(decoded->registers, request.registers);
      EXPECT_EQ(decoded->request_block, request.request_block);
      EXPECT_EQ(decoded->answer_buffer, request.answer_buffer);
    }
  }
  for (bool kept_open : {false, true}) {
    MuxReply sent = SampleReply();
    sent.kept_open = kept_open;
    // Covers both ends of the range, 0xFFFF and the unnumbered 0.
    sent.number = kept_open ? 0xFFFF : 0;
    std::optional<MuxReply> reply = DecodeMuxReply(EncodeMuxReply(sent));
    ASSERT_TRUE(reply) << "kept " << kept_open;
    EXPECT_EQ(reply->kept_open, kept_open);
    EXPECT_EQ(reply->number, sent.number);
    EXPECT_EQ(reply->registers, sent.registers);
    EXPECT_EQ(reply->answer_buffer, sent.answer_buffer);
  }

  // Blocks of exactly kMuxMaxBlock bytes are still accepted; the malformed cases below start one
  // byte above.
  MuxRequest largest;
  largest.request_block = std::string(kMuxMaxBlock, 'r');
  largest.answer_buffer = std::string(kMuxMaxBlock, 'a');
  std::string frame = EncodeMuxRequest(largest);
  EXPECT_EQ(MuxRequestBodySize(frame.substr(0, kMuxHeaderSize)),
            2 * kMuxMaxBlock);
  EXPECT_TRUE(DecodeMuxRequest(frame));
}

// A valid frame spoilt in one way; `header_rejected` when the header alone
// already shows it.
struct Mangling {
  const char* name;
  std::function<void(std::string&)> apply;
  bool header_rejected;
};

// Overwrites a length field of an encoded frame in place, low byte first. The frame must already
// reach `offset + 4`.
void Put32At(std::string& frame, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    frame[offset + i] = static_cast<char>(value >> (8 * i));
  }
}

TEST(MuxWireTest, MalformedRequestsAreRejected) {
  // Offsets 28 and 32 are the lengths of the request block and the answer buffer. The last two
  // cases leave the header intact, so only the decoder, which sees the whole frame of 47 bytes,
  // can tell that 46 or 48 is wrong.
  const Mangling kCases[] = {
      {"empty", [](std::string& f) { f.clear(); }, true},
      {"header cut short", [](std::string& f) { f.resize(kMuxHeaderSize - 1); },
       true},
      {"wrong magic", [](std::string& f) { f[3] = 'E'; }, true},
      {"version 2", [](std::string& f) { f[4] = 2; }, true},
      {"form 2", [](std::string& f) { f[5] = 2; }, true},
      {"mark 2", [](std::string& f) { f[6] = 2; }, true},
      {"condition 2", [](std::string& f) { f[7] = 2; }, true},
      {"request block too long",
       [](std::string& f) { Put32At(f, 28, kMuxMaxBlock + 1); }, true},
      {"answer buffer too long",
       [](std::string& f) { Put32At(f, 32, kMuxMaxBlock + 1); }, true},
      {"body one byte short", [](std::string& f) { f.pop_back(); }, false},
      {"one byte too many", [](std::string& f) { f += ' '; }, false},
  };
  for (const Mangling& mangling : kCases) {
    // A fresh frame for each case, so that only one thing is wrong with it.
    std::string frame = EncodeMuxRequest(SampleRequest());
    mangling.apply(frame);
    EXPECT_FALSE(DecodeMuxRequest(frame)) << mangling.name;
    // For a frame shorter than a header substr() returns what there is, and the exact size check
    // refuses it.
    EXPECT_EQ(MuxRequestBodySize(frame.substr(0, kMuxHeaderSize)).has_value(),
              !mangling.header_rejected)
        << mangling.name;
  }
}

TEST(MuxWireTest, MalformedRepliesAreRejected) {
  // A reply has a single length, at offset 28. Its number has no case here, since no value of it
  // is malformed.
  const Mangling kCases[] = {
      {"empty", [](std::string& f) { f.clear(); }, true},
      {"header cut short",
       [](std::string& f) { f.resize(kMuxReplyHeaderSize - 1); }, true},
      {"wrong magic", [](std::string& f) { f[0] = 'm'; }, true},
      {"version 0", [](std::string& f) { f[4] = 0; }, true},
      {"mark 2", [](std::string& f) { f[5] = 2; }, true},
      {"answer too long",
       [](std::string& f) { Put32At(f, 28, kMuxMaxBlock + 1); }, true},
      {"body one byte short", [](std::string& f) { f.pop_back(); }, false},
      {"one byte too many", [](std::string& f) { f += '\0'; }, false},
  };
  for (const Mangling& mangling : kCases) {
    std::string frame = EncodeMuxReply(SampleReply());
    mangling.apply(frame);
    EXPECT_FALSE(DecodeMuxReply(frame)) << mangling.name;
    EXPECT_EQ(
        MuxReplyBodySize(frame.substr(0, kMuxReplyHeaderSize)).has_value(),
        !mangling.header_rejected)
        << mangling.name;
  }
}

TEST(MuxWireTest, SocketPathCarriesTheIdInLowerCaseHex) {
  // The ids cover two decimal digits, a leading zero and a letter in the high digit; the last
  // folder shows that a relative name is used as given.
  EXPECT_EQ(MuxSocketPath("/run/echoback", 0x99), "/run/echoback/mux-99.sock");
  EXPECT_EQ(MuxSocketPath("/tmp/x", 0x0A), "/tmp/x/mux-0a.sock");
  EXPECT_EQ(MuxSocketPath("d", 0xC8), "d/mux-c8.sock");
}

// The folder a host's environment names, else the default; the variable is
// put back as it was.
TEST(MuxWireTest, SocketFolderComesFromTheEnvironment) {
  const char* was = std::getenv(kMuxDirVariable);
  // Copied before the variable is changed, which may invalidate `was`; after that the pointer
  // serves only to tell whether the variable was set.
  std::string saved = was ? was : "";
  unsetenv(kMuxDirVariable);
  EXPECT_EQ(MuxSocketFolder(), kMuxDefaultDir);
  setenv(kMuxDirVariable, "", 1);
  EXPECT_EQ(MuxSocketFolder(), kMuxDefaultDir);
  setenv(kMuxDirVariable, "/tmp/mux", 1);
  EXPECT_EQ(MuxSocketFolder(), "/tmp/mux");
  // Unset and empty are different states to put back, though MuxSocketFolder() treats them alike.
  if (was) {
    setenv(kMuxDirVariable, saved.c_str(), 1);
  } else {
    unsetenv(kMuxDirVariable);
  }
}

// Every folder on the path, from the top down, with the first fault found:
// a link or a file anywhere, a folder of another user, a socket folder that
// others may write (sticky or not), a folder above it that others may write
// without the sticky bit. Relative paths start at the current directory.
TEST(MuxWireTest, SocketFolderFaultsAnotherUserCouldUse) {
  namespace fs = std::filesystem;
  using Kind = MuxFolderFault::Kind;
  // The relative cases and the file written below rely on this being the current directory as
  // well. The folders above it are examined too, so the cases without a fault pass only where
  // those folders have none.
  testing::ScopedTempDir dir;
  const fs::path top = dir.path();
  auto folder = [&](const char* name, fs::perms mode) {
    fs::create_directory(top / name);
    // Set separately because the umask trims the mode of a new directory. Without this the group's
    // and others' write bits could be missing and the cases would find no fault.
    fs::permissions(top / name, mode);
  };
  const fs::perms kOwn = fs::perms::owner_all | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read |
                         fs::perms::others_exec;
  folder("own", kOwn);
  folder("own/in", kOwn);
  folder("group", kOwn | fs::perms::group_write);
  folder("sticky", fs::perms::all | fs::perms::sticky_bit);
  folder("sticky/in", kOwn);
  folder("open", fs::perms::all);
  folder("open/in", kOwn);
  fs::create_directory_symlink(top / "own", top / "link");
  testing::WriteBytes("file", "");
  // Giving a folder to another user normally takes root, so the foreign owner is tested only then.
  // The id 65534 serves because it is neither 0 nor the effective user.
  const bool root = geteuid() == 0;
  if (root) {
    folder("theirs", kOwn);
    folder("theirs/in", kOwn);
    ASSERT_EQ(chown((top / "theirs").c_str(), 65534, 65534), 0);
  }
  // The trailing slash of "link/" must not hide the link: lstat() would follow it through the
  // slash, so the name is examined without it. "sticky" fails as the socket folder itself but
  // passes as the parent of "sticky/in". In "open/../own" the fault is found at "open", before the
  // ".." leads away from it.
  const struct {
    std::string folder;
    std::optional<Kind> kind;  // none: no fault
    std::string at = "";       // the folder at fault, under `top`
    bool socket_folder = true;
    std::uint32_t mode = 0;
  } kCases[] = {
      {top / "own", {}},
      {top / "own/in/", {}},
      {"own/in", {}},
      {top / "sticky/in", {}},
      {top / "gone", Kind::kUnexamined, "gone"},
      {"gone", Kind::kUnexamined, "gone"},
      {top / "link", Kind::kLink, "link"},
      {top / "link/", Kind::kLink, "link"},
      {top / "link/in", Kind::kLink, "link", false},
      {top / "file", Kind::kNotAFolder, "file"},
      {top / "group", Kind::kOthersMayWrite, "group", true, 0775},
      {top / "sticky", Kind::kOthersMayWrite, "sticky", true, 01777},
      {top / "open/in", Kind::kOthersMayWrite, "open", false, 0777},
      {top / "open/../own", Kind::kOthersMayWrite, "open", false, 0777},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folder);
    std::optional<MuxFolderFault> fault = FindMuxFolderFault(c.folder);
    // A mismatch ends the test here, so past the next line both optionals hold a value and
    // `*c.kind` may be read.
    ASSERT_EQ(fault.has_value(), c.kind.has_value());
    if (!fault) continue;
    EXPECT_EQ(fault->kind, *c.kind);
    EXPECT_EQ(fs::path(fault->path), top / c.at);
    EXPECT_EQ(fault->socket_folder, c.socket_folder);
    if (c.kind == Kind::kUnexamined) {
      EXPECT_EQ(fault->error, ENOENT);
    }
    if (c.kind == Kind::kOthersMayWrite) {
      // Compares all permission bits with the sticky bit, hence 01777 for "sticky".
      EXPECT_EQ(fault->mode, c.mode);
    }
  }
  if (root) {
    // Both names must report "theirs": it comes first from the top down, so "theirs/in", which
    // root owns, is not reached.
    for (const char* name : {"theirs", "theirs/in"}) {
      std::optional<MuxFolderFault> fault =
          FindMuxFolderFault((top / name).string());
      ASSERT_TRUE(fault) << name;
      EXPECT_EQ(fault->kind, Kind::kForeignOwner);
      EXPECT_EQ(fs::path(fault->path), top / "theirs");
      EXPECT_EQ(fault->owner, 65534u);
    }
  }
}

// A path one byte too long is refused, never cut to name another socket.
TEST(MuxWireTest, SocketAddressHoldsTheWholePathOrNothing) {
  sockaddr_un address;
  // The last byte of `sun_path` is kept for the terminating zero, which strlen() below relies on.
  // The path with one more character would fill the array and is refused.
  const std::size_t longest = sizeof address.sun_path - 1;
  std::string path = "/" + std::string(longest - 1, 'd');
  ASSERT_TRUE(UnixSocketAddress(path, address));
  EXPECT_EQ(address.sun_family, AF_UNIX);
  EXPECT_EQ(std::strlen(address.sun_path), longest);
  EXPECT_EQ(std::string(address.sun_path), path);
  EXPECT_FALSE(UnixSocketAddress(path + "x", address));
}

}  // namespace
}  // namespace echoback
