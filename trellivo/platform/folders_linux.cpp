/*
 * Makes the Linux folder rules the native ones for this build.
 */
#include "trellivo/shell/folders.h"

namespace trellivo {

Folder_rules native_folder_rules() { return linux_folder_rules(); }

}  // namespace trellivo
