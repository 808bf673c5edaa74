/*
 * Parses the text with libconfig and fills a HostSetup in steps: the board, the sysop, the
 * forwarding entry that serves ECHO, that partner's calls and its connect script. A step whose
 * value cannot serve throws a SetupError, so no half-filled setup is returned. The check that the
 * sysop is not the partner comes last, because RoutesToPartner needs the finished list of partner
 * calls. Libconfig's strings belong to the Parsed object, so what the setup keeps is copied out of
 * it.
 */
#include "bpq/host_setup.h"

#include <libconfig.h>

#include "bpq/multi_string.h"
#include "bpq/setup_error.h"
#include "text/text.h"

namespace echoback::bpq {

namespace {

// The most characters the host keeps of a call.
constexpr std::size_t kCallLength = 6;

// The parsed file, destroyed on every way out.
class Parsed {
 public:
  Parsed() { config_init(&config_); }
  ~Parsed() { config_destroy(&config_); }
  // config_destroy frees what the config_t owns, so a copy would free it a second time.
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  config_t* get() { return &config_; }

 private:
  config_t config_;
};

// The string lives as long as the parsed file.
std::string_view String(const config_setting_t* group, const char* name) {
  const char* value = nullptr;
  // The lookup also fails for a value that is no string: ConnectScript = 7 reads as empty, as if
  // it were missing, and is then refused for having no IMPORT line.
  if (config_setting_lookup_string(group, name, &value) != CONFIG_TRUE) {
    return {};
  }
  return value;
}

// A group of a call beginning with a digit or "_" is named "*CALL".
std::string CallOfGroup(const config_setting_t* group) {
  std::string_view name = config_setting_name(group);
  if (name.starts_with('*')) name.remove_prefix(1);
  return std::string(name);
}

// Besides blanks and control characters this refuses "@", "<" and "$", the marks that part the
// fields in the "S" line of an exported message.
bool IsCall(std::string_view call) {
  if (call.empty()) return false;
  for (unsigned char c : call) {
    if (c <= ' ' || c == '@' || c == '<' || c == '$' || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

HostSetup ParseHostSetup(const std::string& text) {
  Parsed parsed;
  if (config_read_string(parsed.get(), text.c_str()) != CONFIG_TRUE) {
    throw SetupError("line " + std::to_string(config_error_line(parsed.get())) +
                         ": " + config_error_text(parsed.get()),
                     true);
  }
  // The host writes the main group first and the forwarding groups next: a
  // file cut after a whole group parses, and lacks the groups behind it.
  const config_setting_t* main = config_lookup(parsed.get(), "main");
  const config_setting_t* forwarding =
      config_lookup(parsed.get(), "BBSForwarding");
  if (main == nullptr || forwarding == nullptr) {
    throw SetupError(
        main == nullptr ? "no main group" : "no BBSForwarding group", true);
  }
  HostSetup setup;
  std::string_view name = String(main, "BBSName");
  // Cut at the first dot, then to length: "Q9BRD.#TEST.XX" gives "Q9BRD" and "Q9BRDXYZ" gives
  // "Q9BRDX".
  setup.board =
      std::string(name.substr(0, name.find('.')).substr(0, kCallLength));
  if (!IsCall(setup.board)) {
    throw SetupError(
        "main.BBSName \"" + std::string(name) + "\" is no board's call", false);
  }
  setup.sysop = String(main, "SYSOPCall");
  if (setup.sysop.empty()) setup.sysop = setup.board;
  if (!IsCall(setup.sysop)) {
    throw SetupError("main.SYSOPCall \"" + setup.sysop + "\" is no call",
                     false);
  }
  const config_setting_t* entry = nullptr;
  for (int i = 0; i < config_setting_length(forwarding); ++i) {
    const config_setting_t* group = config_setting_get_elem(forwarding, i);
    if (!config_setting_is_group(group)) continue;
    for (std::string_view call : Pieces(String(group, "TOCalls"))) {
      // Compared whole and in its exact case, unlike in RoutesToPartner: "Echo" or "ECHOES" does
      // not make an entry the partner.
      if (call != kServiceCall) continue;
      if (entry != nullptr) {
        throw SetupError("two forwarding entries, " + CallOfGroup(entry) +
                             " and " + CallOfGroup(group) + ", list " +
                             std::string(kServiceCall) + " in their TOCalls",
                         false);
      }
      entry = group;
    }
  }
  if (entry == nullptr) {
    throw SetupError("no forwarding entry lists " + std::string(kServiceCall) +
                         " in its TOCalls",
                     false);
  }
  setup.partner = CallOfGroup(entry);
  for (const char* list : {"TOCalls", "ATCalls"}) {
    for (std::string_view call : Pieces(String(entry, list))) {
      setup.partner_calls.emplace_back(call);
    }
  }
  // The partner's own call may be in the list already; RoutesToPartner stops at the first match,
  // so a duplicate changes nothing there.
  setup.partner_calls.push_back(setup.partner);
  setup.script = ReadConnectScript(String(entry, "ConnectScript"));
  if (RoutesToPartner(setup, setup.sysop)) {
    throw SetupError("main.SYSOPCall " + setup.sysop +
                         " is the ECHO partner's: the run reports would be "
                         "exported to the adapter and answered without end",
                     false);
  }
  return setup;
}

bool RoutesToPartner(const HostSetup& setup, std::string_view call) {
  std::string wanted = UpperCase(call);
  for (const std::string& partner_call : setup.partner_calls) {
    if (UpperCase(partner_call) == wanted) return true;
  }
  return false;
}

}  // namespace echoback::bpq
