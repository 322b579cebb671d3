#include "patches/sim60.h"

// Set by the 60 Hz world's installer when all of its records applied; until
// it runs the game's world keeps its own rate.
static int sim60_applied;

int sim60_active(void) { return sim60_applied; }
