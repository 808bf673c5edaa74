// The name of the adapter program the core is linked into ("echoback-fbb").
// Each adapter's folder defines it once (its adapter_name.cc): the core puts
// it in front of every line it says on standard error, at the head of its
// records in ERROR.LOG and into the name of its folder in /dev/shm.
#ifndef ECHOBACK_ADAPTER_ADAPTER_NAME_H_
#define ECHOBACK_ADAPTER_ADAPTER_NAME_H_

#include <string_view>

namespace echoback::adapter {

std::string_view AdapterName();

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_ADAPTER_NAME_H_
