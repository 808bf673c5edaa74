/*
 * Supplies the adapter namespace's AdapterName with this program's own name.
 */
#include "adapter/adapter_name.h"

namespace echoback::adapter {

std::string_view AdapterName() { return "echoback-bpq"; }

}  // namespace echoback::adapter
