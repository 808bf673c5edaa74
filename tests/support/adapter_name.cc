// The name the adapter core's unit tests run under: the first adapter's, so
// that the records they check are those echoback-fbb writes.
#include "adapter/adapter_name.h"

namespace echoback::adapter {

std::string_view AdapterName() { return "echoback-fbb"; }

}  // namespace echoback::adapter
