// The run's numbered channels: a slot for each, which of them are open, and
// which one an opening takes. Internal to the file layer, whose channel table
// holds the one set of them; a claim raises nothing, it names what refuses
// it.
#ifndef ECHOBACK_PLATFORM_CHANNEL_SLOTS_H_
#define ECHOBACK_PLATFORM_CHANNEL_SLOTS_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/finished_blocks.h"
#include "text/run_failure.h"

namespace echoback {

inline constexpr int kMaxChannels = 16;

// While open, an input's unread bytes are [begin, end) of its read buffer.
struct Slot {
  FileMode mode = FileMode::kInput;
  std::string path;
  // None while an append waits to create its file, or when the run keeps
  // the file open for blocks already (FinishedBlocks holds it then).
  OpenedFile file;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool at_file_end = false;  // input: the last read found the file's end
  // Output: the bytes that reach the file when the channel is closed.
  std::string pending;
};

// The channel an opening takes, or the failure that refuses it.
struct Claim {
  Channel channel = 0;
  int refusal = 0;
};

// slots_[c] is channel c, slots_[0] unused. Bit c of open_ is set while
// channel c is open; a closed channel's slot is a default one, holding
// nothing. Asked for every line read and written, so all is inline.
class ChannelSlots {
 public:
  bool IsOpen(Channel channel) const {
    return channel >= 1 && channel <= kMaxChannels &&
           (open_ >> channel & 1) != 0;
  }

  Slot& operator[](Channel channel) { return slots_[channel]; }

  // The open channels, each once: `for (Channel c : slots.Open())`.
  struct OpenChannels {
    struct Iterator {
      std::uint32_t rest;
      Channel operator*() const { return std::countr_zero(rest); }
      Iterator& operator++() {
        rest &= rest - 1;
        return *this;
      }
      bool operator!=(const Iterator& other) const {
        return rest != other.rest;
      }
    };
    std::uint32_t open;
    Iterator begin() const { return {open}; }
    Iterator end() const { return {0}; }
  };
  OpenChannels Open() const { return {open_}; }

  // The lowest free channel for opening `path` in `mode`; kFileAlreadyOpen
  // when a channel holds the file in a way that excludes `mode` (readers may
  // share a file), else kTooManyFiles when none is free.
  Claim ClaimFor(const std::string& path, FileMode mode) const {
    for (Channel c : Open()) {
      const Slot& slot = slots_[c];
      if (slot.path == path &&
          (mode != FileMode::kInput || slot.mode != FileMode::kInput)) {
        return Claim{0, kFileAlreadyOpen};
      }
    }
    constexpr std::uint32_t kAll = ((1u << (kMaxChannels + 1)) - 1) & ~1u;
    std::uint32_t free = kAll & ~open_;
    if (free == 0) return Claim{0, kTooManyFiles};
    return Claim{std::countr_zero(free), 0};
  }

  // Channel `channel` is open with `slot`.
  void Occupy(Channel channel, Slot&& slot) {
    slots_[channel] = std::move(slot);
    MarkOpen(channel);
  }
  // Channel `channel` is open with its slot as it was filled in place.
  void MarkOpen(Channel channel) { open_ |= 1u << channel; }

  // Channel `channel` is closed, and what its slot held goes (a descriptor
  // unchecked). The slot is made anew in place, which costs less than
  // assigning it a new one: a message closes two channels.
  void Release(Channel channel) {
    std::destroy_at(&slots_[channel]);
    std::construct_at(&slots_[channel]);
    open_ &= ~(1u << channel);
  }

 private:
  std::array<Slot, kMaxChannels + 1> slots_;
  std::uint32_t open_ = 0;
};

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_CHANNEL_SLOTS_H_
