/*
 * Instantiates the Colfer encode and decode operations of Event from its schema.
 */
#include "wire/TRVX/event.h"

#include "wire/colfer/codec.h"

WIRE_COLFER_OPERATIONS(TRVX::Event)
