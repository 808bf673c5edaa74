#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "adapter/failure.h"
#include "bpq/answer_process.h"
#include "platform/posix_fd.h"

namespace echoback::bpq {

namespace {

// The exit status of a child that passed its word back whole; any other
// end leaves the word untrusted, however much of it arrived.
constexpr int kWordPassed = 0;
constexpr int kWordNotPassed = 70;

// Reads the child's word up to the pipe's end, which comes with the
// child's end: 0 then, ETIMEDOUT once `deadline` has passed first, or the
// error number of a read that failed.
int ReadToEnd(int fd, std::chrono::steady_clock::time_point deadline,
              std::string& word) {
  char buffer[4096];
  while (WaitFor(fd, POLLIN, deadline)) {
    ssize_t got = RetryOnEintr([&] { return read(fd, buffer, sizeof buffer); });
    if (got < 0) return errno;
    if (got == 0) return 0;
    word.append(buffer, static_cast<std::size_t>(got));
  }
  return ETIMEDOUT;
}

}  // namespace

std::string RunApart(const std::function<std::string()>& answer,
                     std::chrono::milliseconds wait) {
  int ends[2];
  if (pipe2(ends, kOpenFlags) != 0) {
    throw adapter::Failure(errno, "cannot make the pipe to",
                           "the answering process");
  }
  UniqueFd from_child(ends[0]);
  UniqueFd to_parent(ends[1]);
  // What the parent has buffered must not go out twice.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    throw adapter::Failure(errno, "cannot start", "the answering process");
  }
  if (child == 0) {
    int status = kWordNotPassed;
    try {
      if (WriteWhole(to_parent.get(), answer()) == 0) status = kWordPassed;
    } catch (const std::exception& error) {
      // The parent holds the request.
      adapter::Say(error.what());
    }
    std::fflush(nullptr);
    _exit(status);
  }
  // The pipe's end then comes with the child's.
  to_parent.Close();
  std::string word;
  int unread = ReadToEnd(from_child.get(),
                         std::chrono::steady_clock::now() + wait, word);
  if (unread != 0) kill(child, SIGKILL);
  int status = 0;
  if (RetryOnEintr([&] { return waitpid(child, &status, 0); }) < 0) {
    throw adapter::Failure(errno, "cannot wait for", "the answering process");
  }
  if (unread == ETIMEDOUT) {
    throw adapter::Failure("the answering process did not end within " +
                           std::to_string(wait.count() / 1000) +
                           " s and was killed");
  }
  if (unread != 0) {
    throw adapter::Failure(unread, "cannot read the word of",
                           "the answering process");
  }
  if (WIFSIGNALED(status)) {
    throw adapter::Failure(std::string("the answering process ended by ") +
                           strsignal(WTERMSIG(status)));
  }
  if (WEXITSTATUS(status) != kWordPassed) {
    throw adapter::Failure("the answering process ended with status " +
                           std::to_string(WEXITSTATUS(status)) +
                           " before it said what became of the request");
  }
  return word;
}

}  // namespace echoback::bpq
