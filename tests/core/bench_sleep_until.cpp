// Prints how far host_sleep_until overshoots 1000 deadlines 1 ms apart.
#include <algorithm>
#include <stdio.h>
#include <vector>
#include "core/host.h"
#include "core/log.h"

int main() {
    struct timespec t;
    host_now(&t);
    std::vector<long> late;
    for (int i = 0; i < 1000; i++) {
        t.tv_nsec += 1000000;
        if (t.tv_nsec >= 1000000000) { t.tv_nsec -= 1000000000; t.tv_sec++; }
        host_sleep_until(&t);
        struct timespec now;
        host_now(&now);
        late.push_back((now.tv_sec - t.tv_sec) * 1000000000L + (now.tv_nsec - t.tv_nsec));
    }
    std::sort(late.begin(), late.end());
    printf("host_sleep_until overshoot over 1000 deadlines 1 ms apart: median %.1f us, p99 %.1f us, max %.1f us\n",
           late[500] / 1000.0, late[990] / 1000.0, late[999] / 1000.0);
    return 0;
}
