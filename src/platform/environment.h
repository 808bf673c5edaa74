// The process environment and the command line.
#ifndef ECHOBACK_PLATFORM_ENVIRONMENT_H_
#define ECHOBACK_PLATFORM_ENVIRONMENT_H_

#include "text/text.h"

namespace echoback {

// The value of the variable of exactly that name; empty when absent.
Text EnvironmentValue(const char* name);

// The command tail: the arguments joined by single blanks, leading blanks
// removed and a-z upper-cased; trailing blanks stay. Longer than a text may
// be is run failure 5.
Text CommandTail(int argc, const char* const* argv);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_ENVIRONMENT_H_
