// The kernel handle table: events, semaphores, mutants, threads, files and
// symbolic links handed to the game as slot x 4.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "kernel/kernel.h"

enum krnl_object_kind : uint32_t {
    KRNL_OBJECT_FREE = 0,
    KRNL_OBJECT_EVENT = 1,
    KRNL_OBJECT_SEMAPHORE = 2,
    KRNL_OBJECT_MUTANT = 3,
    KRNL_OBJECT_THREAD = 5,
    KRNL_OBJECT_FILE = 6,      // file or directory
    KRNL_OBJECT_SYMLINK = 7,
};

enum { KRNL_HANDLE_COUNT = 4096 };

// The pseudo handle of the calling thread.
enum : uint32_t { KRNL_CURRENT_THREAD_HANDLE = 0xFFFFFFFE };

// The position of an open file, kept here so that every read and write is
// one positioned call; shared by a handle and its duplicates, as the
// position of one open file is.
struct krnl_file_position {
    pthread_mutex_t lock;   // serialises the reads and writes at the position
    int64_t offset;
    uint32_t refs;          // the handles holding it (atomic)
};

struct krnl_handle {
    uint32_t kind;      // krnl_object_kind
    void* object;       // dispatcher object (kinds 1-3), ETHREAD (5), null (6, 7)
    int fd;             // host descriptor, -1 when none
    char* path;         // heap: host path (6) or link target (7), or null
    void* dir_state;    // heap block of an open directory (6), or null
    uint32_t refs;      // set to 1, not used further
    uint32_t read_only; // a file or folder of the disc (6): every change is refused
    krnl_file_position* position;   // kind 6: heap, shared with duplicates
};

// A new file position at 0, held once; null when memory runs out.
krnl_file_position* krnl_file_position_new(void);
// Lets one hold go; the last frees the position. Null does nothing.
void krnl_file_position_release(krnl_file_position* position);

extern krnl_handle krnl_handle_table[KRNL_HANDLE_COUNT];

// Takes krnl_lock (the caller must not hold it). The handle of the lowest
// free slot, filled with descriptor -1 and nothing else; 0 when all 4095 are
// in use.
uint32_t krnl_handle_alloc(uint32_t kind, void* object);
// The entry of a handle whose slot is in use, else null.
krnl_handle* krnl_handle_lookup(uint32_t handle);
// Closes the descriptor, frees path and directory state, frees the slot.
// Invalid handles are ignored. Takes krnl_lock to empty the slot.
void krnl_handle_close_file(uint32_t handle);
// Under krnl_lock: the signal state (dword at offset 4) becomes state, every
// waiter is woken; returns the previous state.
int32_t krnl_object_set_signal(void* object, int32_t state);
