#include "wire/TRVX/doc.h"

#include "wire/colfer/codec.h"

WIRE_COLFER_OPERATIONS(TRVX::Doc_history)
WIRE_COLFER_OPERATIONS(TRVX::Doc)
