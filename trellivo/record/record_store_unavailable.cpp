// For a build without SQLite: the record is off and says so once.
#include "trellivo/record/record_store.h"

namespace trellivo::record {

std::unique_ptr<Record_store> open_record_store(const Record_place& place) {
  place.log.Info("Local record is off: this build has no SQLite");
  return nullptr;
}

}  // namespace trellivo::record
