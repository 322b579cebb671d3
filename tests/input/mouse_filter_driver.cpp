// Runs the key map's mouse filter over commands from standard input, for an
// outside evaluation:
//   S sensitivity deadzone smoothing invert_y   new settings, filter at rest
//   M dx dy dt                                  one poll; prints "x y filter_x filter_y"
#include <stdio.h>

#include "input/keymap.h"

int main() {
    keymap_mouse_settings_record s = {1.0f, 0.15f, 0.05f, 0};
    keymap_stick_filter f = {0, 0};
    char command;
    while (scanf(" %c", &command) == 1) {
        if (command == 'S') {
            if (scanf("%f %f %f %d", &s.sensitivity, &s.deadzone, &s.smoothing, &s.invert_y) != 4) return 2;
            f = {0, 0};
        } else if (command == 'M') {
            int dx, dy;
            double dt;
            if (scanf("%d %d %lf", &dx, &dy, &dt) != 3) return 2;
            int16_t x, y;
            keymap_mouse_to_stick(&f, &s, dx, dy, dt, &x, &y);
            printf("%d %d %.9g %.9g\n", x, y, f.x, f.y);
        } else {
            return 2;
        }
    }
    return 0;
}
