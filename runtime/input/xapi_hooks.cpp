// Stands in for the XAPI input hooks until they are built: no function of
// the game is replaced, so the default skip of XInitDevices stays in force.
#include "input/input.h"

bool xapi_hook_is_replaced(const char*) { return false; }
