// The responder core run on one translated request, inside this process,
// in a private work folder (WorkFolder): the folder gets the configuration
// (HQ_SIGN=BOARD) and the input, the core answers it as it answers a
// mailbox folder, and the folder is removed again. The core's console lines
// go to standard output, which is the host's output. The core keeps
// process-wide state, so it answers once per process: an adapter with
// several requests answers each in a process of its own.
#ifndef ECHOBACK_ADAPTER_RESPONDER_H_
#define ECHOBACK_ADAPTER_RESPONDER_H_

#include <string>
#include <string_view>

namespace echoback::adapter {

struct Answer {
  std::string replies;  // the reply block, ending "/EX"
  std::string report;   // the run report, a message without "/EX"
};

// Answers in the memory file system, or, on any Failure there, in
// `base_folder`. Called once per process. Raises a Failure when the core's
// run there too ended with a status other than kExitSuccess or wrote no
// reply; `core_record` then holds the record the core wrote to its
// ERROR.LOG, if it wrote one.
Answer Respond(const std::string& base_folder, std::string_view board,
               std::string_view input, std::string& core_record);

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_RESPONDER_H_
