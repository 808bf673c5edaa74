#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "adapter/failure.h"
#include "bpq/answer_process.h"
#include "platform/posix_fd.h"

namespace echoback::bpq {

namespace {

// The exit status of a child whose answer raised what nothing caught.
constexpr int kChildFailed = 70;

}  // namespace

int RunApart(const std::function<int()>& answer,
             std::chrono::milliseconds wait) {
  // What the parent has buffered must not go out twice.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    throw adapter::Failure(errno, "cannot start", "the answering process");
  }
  if (child == 0) {
    int status = kChildFailed;
    try {
      status = answer();
    } catch (const std::exception& error) {
      // The parent holds the request.
      adapter::Say(error.what());
    }
    std::fflush(nullptr);
    _exit(status);
  }
  // The child's end is waited for through a descriptor, so that the wait
  // can be bounded.
  UniqueFd end(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
  auto deadline = std::chrono::steady_clock::now() + wait;
  bool ended = !end.valid() || WaitFor(end.get(), POLLIN, deadline);
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  if (RetryOnEintr([&] { return waitpid(child, &status, 0); }) < 0) {
    throw adapter::Failure(errno, "cannot wait for", "the answering process");
  }
  if (!ended) {
    throw adapter::Failure("the answering process did not end within " +
                           std::to_string(wait.count() / 1000) +
                           " s and was killed");
  }
  if (WIFSIGNALED(status)) {
    throw adapter::Failure(std::string("the answering process ended by ") +
                           strsignal(WTERMSIG(status)));
  }
  if (WEXITSTATUS(status) == kChildFailed) {
    throw adapter::Failure("the answering process failed");
  }
  return WEXITSTATUS(status);
}

}  // namespace echoback::bpq
