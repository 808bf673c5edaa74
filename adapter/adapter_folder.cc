/*
 * Joins fixed names onto the base path; the held folder also serves as the record's folder of
 * copies.
 */
#include "adapter/adapter_folder.h"

namespace echoback::adapter {

AdapterFolder AdapterFolderAt(const std::string& base) {
  std::string held = base + "/held";
  return {base,
          held,
          base + "/ERROR.LOG",
          base + "/adapter.lock",
          {base + "/answered", held},
          base + "/untold"};
}

}  // namespace echoback::adapter
