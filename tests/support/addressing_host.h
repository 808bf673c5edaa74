// A host for the adapter core's unit tests that only gives the addresses:
// the board Q9BRD and the sysop Q9OP; it takes every delivery.
#ifndef ECHOBACK_TESTS_SUPPORT_ADDRESSING_HOST_H_
#define ECHOBACK_TESTS_SUPPORT_ADDRESSING_HOST_H_

#include <string>
#include <string_view>

#include "adapter/host.h"

namespace echoback::testing {

class AddressingHost : public adapter::Host {
 public:
  AddressingHost() : Host("Q9BRD", "Q9OP") {}
  adapter::Delivery Deliver(std::string_view, const std::string&) override {
    return adapter::Delivery::kDelivered;
  }
};

}  // namespace echoback::testing

#endif  // ECHOBACK_TESTS_SUPPORT_ADDRESSING_HOST_H_
