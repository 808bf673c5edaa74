#include "adapter/responder.h"

#include <optional>
#include <string>

#include "adapter/failure.h"
#include "adapter/files.h"
#include "adapter/work_folder.h"
#include "run/driver.h"

namespace echoback::adapter {

namespace {

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

Answer RespondIn(const std::string& place, std::string_view board,
                 std::string_view input, std::string& core_record) {
  WorkFolder work(place);
  WriteNewFile(work.File("ECHOBACK.CFG"),
               "HQ_SIGN=" + std::string(board) + "\r\n");
  WriteNewFile(work.File("MSG.IN"), input);
  const char* const arguments[] = {"echoback", "/", "MSG"};
  work.Enter();
  int status = RunEchoback(3, arguments);
  work.Leave();
  core_record = ReadFileIfPresent(work.File("ERROR.LOG")).value_or("");
  if (status != kExitSuccess) {
    throw Failure(core_record.empty()
                      ? "the responder core ended with status " +
                            std::to_string(status) +
                            " without an error record (its console lines"
                            " tell why)"
                      : "the responder core failed: " + FirstLine(core_record));
  }
  std::optional<std::string> replies = ReadFileIfPresent(work.File("MSG.OUT"));
  if (!replies || replies->empty()) {
    throw Failure("the responder core composed no reply");
  }
  return {*replies, ReadFileIfPresent(work.File("ECHOBACK.LOG")).value_or("")};
}

}  // namespace

// Whatever fails in the memory file system (its place unusable, no space or
// no inode left, while the folder is prepared or while the core runs) is
// tried once more on disk: only the disk's failure holds the request.
Answer Respond(const std::string& base_folder, std::string_view board,
               std::string_view input, std::string& core_record) {
  try {
    return RespondIn(MemoryPlace(), board, input, core_record);
  } catch (const Failure& failure) {
    Say(std::string("could not answer in the memory file system: ") +
        failure.what() + "; answering in " + base_folder);
  }
  MakeFolder(base_folder);
  return RespondIn(base_folder, board, input, core_record);
}

}  // namespace echoback::adapter
