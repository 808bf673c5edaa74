// What the process settles before it does anything else. The run writes to
// pipes whose reader may have gone and to files under a size limit; both
// are to fail as a write, never end the process halfway through a block.
#ifndef ECHOBACK_PLATFORM_PROCESS_H_
#define ECHOBACK_PLATFORM_PROCESS_H_

namespace echoback {

// Ignores SIGPIPE (a write to a pipe nobody reads fails with EPIPE) and
// SIGXFSZ (a write past the file-size limit fails with EFBIG, and the file
// is rolled back as after any failed write). Call first, once.
void PrepareProcess();

// From here to the end of the process, the signals that would end it from
// outside wait and go with it: called once the run's outcome is settled, so
// that its exit status tells that outcome.
void HoldStopSignalsToExit();

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_PROCESS_H_
