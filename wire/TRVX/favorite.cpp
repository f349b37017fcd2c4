/*
 * Instantiates the Colfer encode and decode operations of Favorite from its schema.
 */
#include "wire/TRVX/favorite.h"

#include "wire/colfer/codec.h"

WIRE_COLFER_OPERATIONS(TRVX::Favorite)
