// The XACT engine emulation.
#include "audio/xact_engine.h"

static int xact_controls_on = 1;
static xact_control_counts xact_counts;

void xact_set_controls(int on) { xact_controls_on = on != 0; }

int xact_controls_enabled(void) { return xact_controls_on; }

xact_control_counts xact_controls_counted(void) {
    xact_control_counts c;
    c.set = __atomic_load_n(&xact_counts.set, __ATOMIC_RELAXED);
    c.unmatched = __atomic_load_n(&xact_counts.unmatched, __ATOMIC_RELAXED);
    c.global = __atomic_load_n(&xact_counts.global, __ATOMIC_RELAXED);
    return c;
}
