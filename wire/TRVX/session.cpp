/*
 * Instantiates the Colfer encode and decode operations of the three handshake records from their
 * schemas.
 */
#include "wire/TRVX/session.h"

#include "wire/colfer/codec.h"

WIRE_COLFER_OPERATIONS(TRVX::Reconnect_req)
WIRE_COLFER_OPERATIONS(TRVX::Ap_list_entry)
WIRE_COLFER_OPERATIONS(TRVX::Session)
