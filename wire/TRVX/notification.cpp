/*
 * Instantiates the Colfer encode and decode operations of Notification from its schema.
 */
#include "wire/TRVX/notification.h"

#include "wire/colfer/codec.h"

WIRE_COLFER_OPERATIONS(TRVX::Notification)
