/*
 * Makes the Windows folder rules the native ones for this build.
 */
#include "trellivo/shell/folders.h"

namespace trellivo {

Folder_rules native_folder_rules() { return windows_folder_rules(); }

}  // namespace trellivo
