// Moved to tests/support/host_run.h; this name goes once its last users
// include that.
#include "tests/support/host_run.h"
