// The optional 60 Hz world: what other subsystems ask of it.
#pragma once

// 1 once the 60 Hz world's records are applied (the world then updates at
// every game tick instead of every second one), else 0.
int sim60_active(void);
