/*
 * Defines the kernel's shared mutex and condition variable, statically initialised and so usable
 * before any setup runs.
 */
#include "kernel/kernel.h"

pthread_mutex_t krnl_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t krnl_cond = PTHREAD_COND_INITIALIZER;
