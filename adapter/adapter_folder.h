// The adapter's own folder and what it holds, for every host alike: the
// held copies, the record of answered copies, the notices the sysop has not
// had yet, the adapters' lock, ERROR.LOG, and the work folders when the
// memory file system cannot serve. The host's adapter says where the folder
// is (echoback-fbb: DATA/echoback, in the host's data folder).
#ifndef ECHOBACK_ADAPTER_ADAPTER_FOLDER_H_
#define ECHOBACK_ADAPTER_ADAPTER_FOLDER_H_

#include <string>

#include "adapter/answered.h"

namespace echoback::adapter {

struct AdapterFolder {
  std::string base;          // the folder: the work folders and ERROR.LOG
  std::string held;          // BASE/held (KeepRequest)
  std::string error_log;     // BASE/ERROR.LOG (RecordHold)
  std::string adapter_lock;  // BASE/adapter.lock, which runs take in turn
  AnsweredRecord answered;   // BASE/answered
  std::string untold;        // BASE/untold (HeldNotice)
};

// The names in the adapter's folder `base`; nothing is made.
AdapterFolder AdapterFolderAt(const std::string& base);

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_ADAPTER_FOLDER_H_
