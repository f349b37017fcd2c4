#include "wire/TRVX/apps_list.h"

#include "wire/colfer/codec.h"

WIRE_COLFER_OPERATIONS(TRVX::App_info)
WIRE_COLFER_OPERATIONS(TRVX::Apps_list)
