#include "timing/controller_shutdown.h"

void ShutdownController(bool) {}
