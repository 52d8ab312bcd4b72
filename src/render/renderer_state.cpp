/*
 * Holds the shared renderer record, which starts all null and false.
 */
#include "render/renderer_state.h"

HandRenderer gHandRenderer = {};
