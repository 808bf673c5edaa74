/*
 * Chooses the reply text by the single option, then writes it in one place, so both options share
 * one check for failed output.
 */
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/help_and_version.h"
#include "text/version.h"

namespace echoback {

std::optional<int> AnswerHelpOrVersion(int argc, const char* const* argv,
                                       std::string_view program,
                                       std::string_view usage) {
  // The program name counts too, so 2 means one option, and argv[1] is read only when present.
  if (argc != 2) return std::nullopt;
  const std::string_view option = argv[1];
  std::string text;
  if (option == "--help") {
    text = usage;
  } else if (option == "--version") {
    text = VersionLine(program);
  } else {
    return std::nullopt;
  }
  // A full disk or a closed pipe shows only at the flush.
  bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // The flush comes first in the condition, so it runs even after a short write.
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

}  // namespace echoback
