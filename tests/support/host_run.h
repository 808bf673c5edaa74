// Runs the built echoback binary the way a mailbox host does: in the
// current directory, with a command tail, and collects what it printed and
// its exit status. The environment is cleaned so that a test never meets a
// callbook resident of the machine.
#ifndef ECHOBACK_TESTS_SUPPORT_HOST_RUN_H_
#define ECHOBACK_TESTS_SUPPORT_HOST_RUN_H_

#include <sys/resource.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace echoback::testing {

struct HostOptions {
  std::vector<std::string> arguments = {};
  // Variables set for the run, on top of a cleaned environment.
  std::vector<std::pair<std::string, std::string>> environment = {};
  // Address-space limit for the run, as `ulimit -v` sets it.
  std::optional<rlim_t> address_space_limit = {};
  // Standard output a pipe whose reading end is already closed.
  bool output_closed = false;
  // Standard output a pipe that is full and never read.
  bool output_stuck = false;
  // Open-file limit for the run, as `ulimit -n` sets it.
  std::optional<rlim_t> open_files_limit = {};
  // File-size limit for the run in bytes, as `ulimit -f` sets it: a write
  // past it fails as on a full disk.
  std::optional<rlim_t> file_size_limit = {};
  // Runs as user `nobody` (the test must be root), from a copy of the
  // binary that nobody can reach.
  bool as_nobody = false;
};

struct HostResult {
  int exit_status = -1;  // -1 when the run did not exit by itself
  std::string console;   // everything written to standard output
};

HostResult RunHost(const HostOptions& options);
inline HostResult RunHost(std::vector<std::string> arguments) {
  return RunHost(HostOptions{.arguments = std::move(arguments)});
}

}  // namespace echoback::testing

#endif  // ECHOBACK_TESTS_SUPPORT_HOST_RUN_H_
