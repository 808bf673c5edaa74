// The responder core run on one translated request, inside this process,
// in a private work folder (WorkFolder): the folder gets the configuration
// (HQ_SIGN=BOARD) and the input, the core answers it as it answers a
// mailbox folder, and the folder is removed again. The core's console lines
// go to standard output, which is the host's output.
#ifndef ECHOBACK_FBB_RESPONDER_H_
#define ECHOBACK_FBB_RESPONDER_H_

#include <string>
#include <string_view>

namespace echoback::fbb {

struct Answer {
  std::string replies;  // the reply block, ending "/EX"
  std::string report;   // the run report, a message without "/EX"
};

// Answers in the memory file system, or, on any failure there, in
// `base_folder`. Raises a Failure when the core ended with a failure or
// composed no reply there too; `core_record` then holds the record it wrote
// to its error log, if it wrote one.
Answer Respond(const std::string& base_folder, std::string_view board,
               std::string_view input, std::string& core_record);

}  // namespace echoback::fbb

#endif  // ECHOBACK_FBB_RESPONDER_H_
