#include "wire/QARTA/window_info.h"

#include "wire/colfer/codec.h"

WIRE_COLFER_OPERATIONS(QARTA::App_info)
WIRE_COLFER_UNMARSHAL_BINARY(QARTA::App_info)
WIRE_COLFER_OPERATIONS(QARTA::Window_info)
WIRE_COLFER_UNMARSHAL_BINARY(QARTA::Window_info)
