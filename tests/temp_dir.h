// Moved to tests/support/temp_dir.h; this name goes once its last users
// include that.
#include "tests/support/temp_dir.h"
