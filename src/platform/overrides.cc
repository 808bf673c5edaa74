/*
 * Keeps the one set of overrides, built on first use.
 */
#include "platform/overrides.h"

namespace echoback {

PlatformOverrides& TestOverrides() {
  static PlatformOverrides overrides;
  return overrides;
}

}  // namespace echoback
