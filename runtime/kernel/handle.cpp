// The kernel handle table and the generic handle exports.
#include "kernel/handle.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/guest.h"
#include "core/xstatus.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"
#include "kernel/sync.h"
#include "kernel/thread.h"

// Slot i is handed out as handle i * 4. A kind other than KRNL_OBJECT_FREE marks a slot as taken;
// this code changes it only under krnl_lock, while lookups read it without.
krnl_handle krnl_handle_table[KRNL_HANDLE_COUNT];

// Accepts multiples of 4 from 4 to 16380 (slot 4095), so a checked handle can index the table;
// KRNL_CURRENT_THREAD_HANDLE fails here.
static bool krnl_handle_slot_ok(uint32_t handle) { return handle >= 4 && handle < KRNL_HANDLE_COUNT * 4 && (handle & 3) == 0; }

uint32_t krnl_handle_alloc(uint32_t kind, void* object) {
    uint32_t handle = 0;
    pthread_mutex_lock(&krnl_lock);
    // Slot 0 is skipped because its handle would be 0, the value that reports a full table.
    for (uint32_t i = 1; i < KRNL_HANDLE_COUNT; i++) {
        krnl_handle* h = &krnl_handle_table[i];
        if (h->kind != KRNL_OBJECT_FREE) continue;
        h->object = object;
        h->fd = -1;
        h->path = 0;
        h->dir_state = 0;
        h->refs = 1;
        h->read_only = 0;
        h->position = 0;
        // The kind goes in last: lookups run without the lock.
        __atomic_store_n(&h->kind, kind, __ATOMIC_RELEASE);
        handle = i * 4;
        break;
    }
    krnl_unlock();
    return handle;
}

krnl_handle* krnl_handle_lookup(uint32_t handle) {
    if (!krnl_handle_slot_ok(handle)) return 0;
    krnl_handle* h = &krnl_handle_table[handle / 4];
    // Pairs with the release store in krnl_handle_alloc: whoever sees the kind also sees the
    // object and defaults written before it.
    return __atomic_load_n(&h->kind, __ATOMIC_ACQUIRE) != KRNL_OBJECT_FREE ? h : 0;
}

void krnl_handle_close_file(uint32_t handle) {
    if (!krnl_handle_slot_ok(handle)) return;
    krnl_handle* h = &krnl_handle_table[handle / 4];
    // Empty the slot under the lock, release what it held afterwards: no
    // other thread can be handed a slot that is still half closed, and two
    // closes of one handle release its descriptor once.
    pthread_mutex_lock(&krnl_lock);
    if (h->kind == KRNL_OBJECT_FREE) {
        krnl_unlock();
        return;
    }
    int fd = h->fd;
    char* path = h->path;
    void* dir = h->dir_state;
    krnl_file_position* position = h->position;
    h->fd = -1;
    h->path = 0;
    h->dir_state = 0;
    // The object is only forgotten, not freed, since duplicates may point to the same one.
    h->object = 0;
    h->position = 0;
    __atomic_store_n(&h->kind, (uint32_t)KRNL_OBJECT_FREE, __ATOMIC_RELEASE);
    krnl_unlock();
    if (fd >= 0) close(fd);
    free(path);
    free(dir);
    krnl_file_position_release(position);
}

krnl_file_position* krnl_file_position_new(void) {
    krnl_file_position* p = (krnl_file_position*)calloc(1, sizeof *p);
    if (!p) return 0;
    pthread_mutex_init(&p->lock, 0);
    p->refs = 1;
    return p;
}

void krnl_file_position_release(krnl_file_position* p) {
    // With one duplicate the count is 2: the first close leaves 1 and returns, the second reaches
    // 0 and frees.
    if (!p || __atomic_sub_fetch(&p->refs, 1, __ATOMIC_ACQ_REL) != 0) return;
    pthread_mutex_destroy(&p->lock);
    free(p);
}

// Read, write and wake share one hold of the lock, so the state returned is the one this call
// replaced.
int32_t krnl_object_set_signal(void* object, int32_t state) {
    int32_t* signal = (int32_t*)((uint8_t*)object + 4);
    pthread_mutex_lock(&krnl_lock);
    int32_t previous = *signal;
    *signal = state;
    krnl_wake(object);
    krnl_unlock();
    return previous;
}

int krnl_handle_to_fd(uint32_t handle) {
    krnl_handle* h = krnl_handle_lookup(handle);
    return h && h->kind == KRNL_OBJECT_FILE ? h->fd : -1;
}

// ---- exports ----

// NtClose (handle)
uint64_t NtClose(gate_frame*, uint32_t* a) {
    // The lookup supplies the status, since krnl_handle_close_file ignores a bad handle silently.
    if (!krnl_handle_lookup(a[0])) return XSTATUS_INVALID_HANDLE;
    krnl_handle_close_file(a[0]);
    return XSTATUS_SUCCESS;
}

// NtDuplicateObject (source, target out, options)
uint64_t NtDuplicateObject(gate_frame*, uint32_t* a) {
    krnl_handle* src = krnl_handle_lookup(a[0]);
    if (!src) return XSTATUS_INVALID_HANDLE;
    int fd = -1;
    char* path = 0;
    // Descriptor and path are copied before a slot is taken, so a failure here leaves the table
    // untouched. Each handle then owns, and releases, its own copies.
    if (src->fd >= 0 && (fd = fcntl(src->fd, F_DUPFD_CLOEXEC, 0)) < 0) return XSTATUS_INSUFFICIENT_RESOURCES;
    if (src->path && !(path = strdup(src->path))) {
        if (fd >= 0) close(fd);
        return XSTATUS_NO_MEMORY;
    }
    uint32_t handle = krnl_handle_alloc(src->kind, src->object);
    if (!handle) {
        // A full table leaves everything as it was.
        if (fd >= 0) close(fd);
        free(path);
        return XSTATUS_INSUFFICIENT_RESOURCES;
    }
    // dir_state stays null in the duplicate: the block belongs to one handle, and sharing it would
    // free it twice.
    krnl_handle* dup = &krnl_handle_table[handle / 4];
    dup->fd = fd;
    dup->path = path;
    dup->read_only = src->read_only;
    if (src->position) {
        __atomic_add_fetch(&src->position->refs, 1, __ATOMIC_RELAXED);
        dup->position = src->position;
    }
    guest_write32(a[1], handle);
    // Closing the source comes last because its fields are read above. A shared position survives:
    // its count goes from 1 to 2, then back to 1.
    if (a[2] & 1) krnl_handle_close_file(a[0]);
    return XSTATUS_SUCCESS;
}

// ObReferenceObjectByHandle (handle, object type, object out)
uint64_t ObReferenceObjectByHandle(gate_frame*, uint32_t* a) {
    uint32_t object;
    // Tested before the lookup, which would reject this value.
    if (a[0] == KRNL_CURRENT_THREAD_HANDLE) {
        guest_thread* t = krnl_current_thread();
        if (!t) return XSTATUS_INVALID_HANDLE;
        object = t->ethread;
    } else {
        krnl_handle* h = krnl_handle_lookup(a[0]);
        // Files and symbolic links have no object, so they are refused as well.
        if (!h || !h->object) return XSTATUS_INVALID_HANDLE;
        // The guest gets the pointer as a 32-bit address, so objects must lie below 4 GB.
        object = (uint32_t)(uintptr_t)h->object;
    }
    guest_write32(a[2], object);
    return XSTATUS_SUCCESS;
}

void krnl_register_handle_exports(void) {
    krnl_register_handler(187, NtClose);
    krnl_register_handler(197, NtDuplicateObject);
    krnl_register_handler(246, ObReferenceObjectByHandle);
    krnl_register_handler(250, krnl_return_zero);  // ObfDereferenceObject: objects are not reference-counted
}
