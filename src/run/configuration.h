// The configuration reader: finds the mailbox's own callsign in the host's
// parameter file "PARMS.HQ", or in "ECHOBACK.CFG" when that is absent. At
// most three key lines ("HQ_SIGN", "HQ_ADDR", "HQ_HIER_ADDR", by prefix, in
// any letter case, after leading blanks) are read; "HQ_SIGN" gives the sign.
#ifndef ECHOBACK_RUN_CONFIGURATION_H_
#define ECHOBACK_RUN_CONFIGURATION_H_

#include "run/run_state.h"

namespace echoback {

// Sets ConfigFile, LastFileOpened (before the file is opened) and BoardSign,
// and closes the file again. Raises the file's run failures.
void ReadConfiguration(RunState& state);

// The value of an "HQ_SIGN" line: upper case, at most 60 characters from
// behind the first "=" (the whole line when there is none), then trimmed.
Text SignValue(const Text& line);

}  // namespace echoback

#endif  // ECHOBACK_RUN_CONFIGURATION_H_
