// The XACT engine emulation.
#include "audio/xact_engine.h"

static int xact_controls_on = 1;

void xact_set_controls(int on) { xact_controls_on = on != 0; }

int xact_controls_enabled(void) { return xact_controls_on; }
