#include <cstdlib>

#include "platform/environment.h"

namespace echoback {

Text EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? Text(value) : Text();
}

Text CommandTail(int argc, const char* const* argv) {
  // The host hands the tail over as words; joining them with single blanks
  // gives back the tail it typed, and one quoted argument keeps its blanks.
  std::size_t length = 0;
  for (int i = 1; i < argc; ++i) length += std::string_view(argv[i]).size() + 1;
  CheckTextLength(length);
  Text tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return UpperCase(TrimLeadingBlanks(tail));
}

}  // namespace echoback
