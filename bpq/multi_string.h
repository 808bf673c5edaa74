// The host's multi-string values in linmail.cfg (a connect script, a list
// of calls): one string whose pieces are parted by "|". Empty pieces are
// dropped and nothing is trimmed, as the host reads them.
#ifndef ECHOBACK_BPQ_MULTI_STRING_H_
#define ECHOBACK_BPQ_MULTI_STRING_H_

#include <string_view>
#include <vector>

namespace echoback::bpq {

inline std::vector<std::string_view> Pieces(std::string_view value) {
  std::vector<std::string_view> pieces;
  while (!value.empty()) {
    std::size_t bar = value.find('|');
    if (bar != 0) pieces.push_back(value.substr(0, bar));
    value.remove_prefix(bar == std::string_view::npos ? value.size() : bar + 1);
  }
  return pieces;
}

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_MULTI_STRING_H_
