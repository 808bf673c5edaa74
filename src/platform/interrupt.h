// Software interrupts, as the callbook lookup issues them. There are none on
// this system: interrupt 2Fh with a multiplex id in AH is delivered to the
// resident program that has claimed that id, over a Unix-domain socket
// that the calls of the process share while the resident keeps it open (the
// session rules are in platform/mux_wire.h); every other interrupt has no
// handler. DS:SI and ES:DI name bytes of the data segment
// (platform/data_segment.h): the block at DS:SI travels to the resident, and
// the block at ES:DI comes back rewritten in place, at its length.
#ifndef ECHOBACK_PLATFORM_INTERRUPT_H_
#define ECHOBACK_PLATFORM_INTERRUPT_H_

#include <cstdint>
#include <span>

namespace echoback {

struct RegisterSet {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t bp = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
  std::uint16_t flags = 0;
  std::uint16_t ds = 0;
  std::uint16_t es = 0;
  bool operator==(const RegisterSet&) const = default;
};

// The interrupt through which resident programs are reached.
inline constexpr int kMultiplexInterrupt = 0x2F;

// The defined flags: carry, parity, auxiliary carry, zero, sign, trap,
// interrupt enable, direction, overflow.
inline constexpr std::uint16_t kFlagsMask = 0x0FD5;

// Issues interrupt `interrupt_number` with the registers of `in`, the flags
// masked with kFlagsMask, and DS and ES at the program's own data segment;
// `out` receives the registers as the interrupt left them, DS and ES being
// those of `in`. A number outside 0 to 255 calls nothing and is set to -1;
// any other number but 2Fh has no handler and leaves `out` equal to `in`.
// No resident answering (none listening, a socket folder another user
// could change, a time-out of 400 ms, a broken answer, a peer of another
// user) leaves `out` equal to `in`. Never raises a run failure.
void CallInterrupt(int& interrupt_number, const RegisterSet& in,
                   RegisterSet& out);
// As CallInterrupt, but DS and ES are loaded from `in` unless they hold
// FFFFh, and are returned in `out` as the interrupt left them.
void CallInterruptExtended(int& interrupt_number, const RegisterSet& in,
                           RegisterSet& out);
// Issues the installation check `check` as CallInterrupt does, leaving its
// registers in `check_out`, and then, when `present` holds for the AX it
// returned, the calls of `in` one after another, each as
// CallInterruptExtended would, the i-th leaving its registers in `out[i]`
// (as many as `in`); otherwise they are not made and `out` is left equal to
// `in`. The calls of `in` are of the check's multiplex id (AH), so that they
// go to its resident. They travel with the check on the condition "only when
// present" (platform/mux_wire.h), which saves a round trip each, so `present`
// must be the rule the resident applies (ReportsPresent of
// verify/callbook_protocol.h). Every request is read from the data segment
// before the check is answered, so no call may name as its blocks an earlier
// call's answer buffer.
void CallInterruptThenInTurn(int& interrupt_number, const RegisterSet& check,
                             RegisterSet& check_out,
                             bool (*present)(std::uint16_t ax),
                             std::span<const RegisterSet> in,
                             std::span<RegisterSet> out);
// Whether a call through 2Fh may reach a resident: false once the last call
// found no socket for the id it asked, as the run then asks that resident no
// more. A caller spares preparing calls, and reading which id to ask: a run
// asks one, and its environment stays as it is. Calls nothing.
bool ResidentMayAnswer();
// Forgets what the calls so far learnt of residents, and closes a connection
// kept open: each run starts asking anew.
void ForgetResidents();
// The lookup passes only 2Fh and its own segments; the rules for other
// numbers and for FFFFh stay because these calls stand in, whole, for the
// interrupt call the lookup is written against.

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_INTERRUPT_H_
