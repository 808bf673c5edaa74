// The texts the end-to-end suites of echoback share: a mailbox directory's
// configuration and one short message, and what the run shows at its
// missing-file end.
#ifndef ECHOBACK_TESTS_SUPPORT_MAILBOX_TEXTS_H_
#define ECHOBACK_TESTS_SUPPORT_MAILBOX_TEXTS_H_

#include <string>

namespace echoback::testing {

inline const std::string kConfig = "HQ_SIGN=Q9BOARD\r\n";
inline const std::string kMessage =
    "From    : Q1SEND @ Q1HUB\r\nSubject : test\r\npath\r\nbody\r\n";

inline std::string MissingFileMessage(const std::string& name) {
  return "*** Echoback ERROR *** Can't find " + name + " Program aborting";
}

}  // namespace echoback::testing

#endif  // ECHOBACK_TESTS_SUPPORT_MAILBOX_TEXTS_H_
