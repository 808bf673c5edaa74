/*
 * Wraps the Linux file calls behind the spool functions. Outcomes a caller is expected to handle,
 * such as a missing file or a taken name, come back as values, and other errors of the file calls
 * become a Failure carrying errno. The functions keep no state between calls.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "adapter/failure.h"
#include "bpq/spool.h"
#include "platform/posix_fd.h"

namespace echoback::bpq {

using adapter::Failure;

bool MoveIfThere(const std::string& from, const std::string& to) {
  // The kernel checks that the name is free and renames in one step, so no file can appear at `to`
  // in between.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == ENOENT || errno == EEXIST) return false;
  throw Failure(errno, "cannot rename " + from + " to", to);
}

void Move(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    throw Failure(errno, "cannot rename " + from + " to", to);
  }
}

bool LinkIfAbsent(const std::string& file, const std::string& name) {
  // link() never replaces an existing name, so the test for absence and the publishing are one
  // step.
  if (link(file.c_str(), name.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  throw Failure(errno, "cannot link " + file + " as", name);
}

std::optional<FileState> StateOf(const std::string& path) {
  struct stat state;
  if (stat(path.c_str(), &state) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw Failure(errno, "cannot look at", path);
  }
  return FileState{static_cast<std::uint64_t>(state.st_size), state.st_nlink,
                   state.st_mtim, state.st_atim, state.st_uid};
}

bool KeepsAccessTimes(const std::string& path) {
  struct statvfs state;
  if (statvfs(path.c_str(), &state) != 0) {
    throw Failure(errno, "cannot look at the file system of", path);
  }
  return (state.f_flag & ST_NOATIME) == 0;
}

// The lease is given up at once. The host never opens a claimed file again,
// but another program might: the signal that would then tell of a lease
// break ends the process by default, so it is ignored while the lease is
// asked for.
Writers WritersOf(const std::string& path) {
  UniqueFd file = OpenFd(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (!file.valid()) throw Failure(errno, "cannot open", path);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  // A signal's handling belongs to the whole process, so the previous one is put back, and only
  // after the lease is given up.
  sigaction(SIGIO, &ignore, &previous);
  int taken = fcntl(file.get(), F_SETLEASE, F_RDLCK);
  // Kept now, since the calls below may overwrite errno before the switch reads it.
  int error = errno;
  if (taken == 0) fcntl(file.get(), F_SETLEASE, F_UNLCK);
  sigaction(SIGIO, &previous, nullptr);
  if (taken == 0) return Writers::kNone;
  switch (error) {
    case EAGAIN:
      return Writers::kSome;
    case EACCES:
      return Writers::kNotOwner;
    case EINVAL:
    case ENOSYS:
      return Writers::kUnknown;
    default:
      throw Failure(error, "cannot take a read lease of", path);
  }
}

std::string ReadFrom(const std::string& path, std::uint64_t offset) {
  UniqueFd file = OpenFd(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (!file.valid()) throw Failure(errno, "cannot open", path);
  std::string bytes;
  char buffer[64 * 1024];
  // Reads at its own position until pread returns 0; an offset at or past the end gives an empty
  // string.
  for (off_t at = static_cast<off_t>(offset);;) {
    ssize_t n = RetryOnEintr(
        [&] { return pread(file.get(), buffer, sizeof buffer, at); });
    if (n < 0) throw Failure(errno, "cannot read", path);
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

std::timespec WallClock() {
  std::timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::string Stamp(const std::timespec& time) {
  tm local{};
  localtime_r(&time.tv_sec, &local);
  char text[40];
  std::size_t length = strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  // Padded to nine digits so that names sort as text within a second: 5 ns becomes ".000000005",
  // before ".000000010".
  std::snprintf(text + length, sizeof text - length, ".%09ld", time.tv_nsec);
  return text;
}

}  // namespace echoback::bpq
