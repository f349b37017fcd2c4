/*
 * Instantiates the Colfer encode and decode operations of Project from its schema.
 */
#include "wire/TRVX/project.h"

#include "wire/colfer/codec.h"

WIRE_COLFER_OPERATIONS(TRVX::Project)
