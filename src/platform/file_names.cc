#include "platform/file_names.h"

#include <array>

#include "text/run_failure.h"
#include "text/text.h"

namespace echoback {

namespace {

// The bytes the mailbox's file system forbids in a name, by byte: the
// control bytes and the punctuation below. A table, since every opening
// checks its name byte by byte.
constexpr std::array<bool, 256> kForbidden = [] {
  std::array<bool, 256> forbidden{};
  for (int c = 0; c < 32; ++c) forbidden[c] = true;
  for (char c : std::string_view("\"+,;<=>[]|:/\\")) {
    forbidden[static_cast<unsigned char>(c)] = true;
  }
  return forbidden;
}();

}  // namespace

// Names live in the current directory and hold none of the bytes that the
// mailbox's file system forbids; a directory part is refused as well.
// A drive letter is looked for first: no forbidden byte is a letter, so a
// name that starts with one is refused as bad either way.
void CheckName(const std::string& name) {
  if (name.empty()) throw RunFailure(kBadFileName, "empty file name");
  unsigned char first = static_cast<unsigned char>(name[0]) | 0x20;
  if (name.size() > 1 && name[1] == ':' && first >= 'a' && first <= 'z') {
    throw RunFailure(kDeviceUnavailable, name + ": no such drive");
  }
  for (char c : name) {
    if (kForbidden[static_cast<unsigned char>(c)]) {
      throw RunFailure(kBadFileName, name + ": bad file name");
    }
  }
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseByte(a[i]) != UpperCaseByte(b[i])) return false;
  }
  return true;
}

// Each pass takes the smallest case match above the one refused before it,
// so that no list of the matches is built: a directory holds few of them.
std::string_view ChooseName(
    const std::vector<std::string>& names, std::string_view name,
    const std::function<bool(const std::string&)>& usable) {
  const std::string* refused = nullptr;
  for (;;) {
    const std::string* next = nullptr;
    for (const std::string& entry : names) {
      if (entry == name) return name;
      if (EqualIgnoringCase(entry, name) &&
          (refused == nullptr || entry > *refused) &&
          (next == nullptr || entry < *next)) {
        next = &entry;
      }
    }
    if (next == nullptr) return {};
    if (usable(*next)) return *next;
    refused = next;
  }
}

}  // namespace echoback
