/*
 * Joins the caller's words and the system's text for an error number into an exception, returned
 * unthrown.
 */
#include "platform/system_error.h"

#include <cstring>
#include <string>

namespace echoback {

std::string ErrorText(int error) { return std::strerror(error); }

std::runtime_error SystemError(int error, std::string_view what) {
  std::string message(what);
  message += ": ";
  message += ErrorText(error);
  return std::runtime_error(message);
}

}  // namespace echoback
