// The handle table, guest thread records and guest threads run on host
// threads (host functions stand in for the guest's start routines).
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "core/fs_patch.h"
#include "core/gate.h"
#include "kernel/handle.h"
#include "kernel/kernel.h"
#include "kernel/sync.h"
#include "kernel/thread.h"
#include "core/xstatus.h"

// Turns a host pointer into the 32-bit address that guest arguments and record fields hold. The
// value survives only while pointers fit in 32 bits; a wider one would lose its upper half.
static uint32_t addr(const void* p) { return (uint32_t)(uintptr_t)p; }
// Acquire ordering: once a word stored with release order is seen here, what that thread wrote
// before it can be read as well.
static uint32_t rd32(uint32_t a) { return __atomic_load_n((uint32_t*)(uintptr_t)a, __ATOMIC_ACQUIRE); }

static gate_frame test_frame = {};

// Calls an export handler directly, without guest code. Arguments not given read as 0 and those
// past the sixteenth are dropped. Only the low 32 bits of the result are kept, which is where the
// tests look for the status.
static uint32_t call(uint64_t (*handler)(gate_frame*, uint32_t*), std::vector<uint32_t> args) {
    uint32_t a[16] = {};
    for (size_t i = 0; i < args.size() && i < 16; i++) a[i] = args[i];
    // The frame is shared by the test thread and the guest threads that come through here; they
    // all store the same value.
    test_frame.caller = 0x12345;
    return (uint32_t)handler(&test_frame, a);
}

// The count includes ".", ".." and the descriptor opendir itself holds, so it means nothing alone.
// Two calls can be compared, since both carry the same extra entries.
static int open_fds(void) {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d)) n++;
    if (d) closedir(d);
    return n;
}

// Slot i has the handle value i * 4 and slot 0 is not used, so the walk goes from 4 to 16380.
// Closing a free slot is ignored, so no lookup is needed first.
static void close_all_handles(void) {
    for (uint32_t h = 4; h < KRNL_HANDLE_COUNT * 4; h += 4) krnl_handle_close_file(h);
}

class Handles : public ::testing::Test {
protected:
    // The table is shared by the whole process, and these tests expect exact values such as 4 for
    // the first handle. It is therefore emptied beforehand too, in case another test left handles
    // open.
    void SetUp() override { close_all_handles(); }
    void TearDown() override { close_all_handles(); }
};

TEST_F(Handles, AllocLookupClose) {
    int obj1, obj2;
    uint32_t a = krnl_handle_alloc(KRNL_OBJECT_EVENT, &obj1);
    uint32_t b = krnl_handle_alloc(KRNL_OBJECT_SEMAPHORE, &obj2);
    EXPECT_EQ(a, 4u);
    EXPECT_EQ(b, 8u);
    krnl_handle* h = krnl_handle_lookup(a);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->kind, (uint32_t)KRNL_OBJECT_EVENT);
    EXPECT_EQ(h->object, &obj1);
    EXPECT_EQ(h->fd, -1);
    EXPECT_EQ(h->path, nullptr);
    EXPECT_EQ(h->dir_state, nullptr);
    EXPECT_EQ(h->refs, 1u);
    // 0 names no slot, 2 and 6 are no multiples of 4, 12 is a slot not yet handed out, 16384 is
    // one past the last handle, and the last two lie far outside the table.
    for (uint32_t bad : {0u, 2u, 6u, 12u, 16380u + 4, 0xFFFFFFFEu, 0xFFFFFFFCu}) EXPECT_EQ(krnl_handle_lookup(bad), nullptr) << bad;
    EXPECT_EQ(krnl_handle_to_fd(a), -1);
    krnl_handle_close_file(a);
    EXPECT_EQ(krnl_handle_lookup(a), nullptr);
    krnl_handle_close_file(a);   // ignored
    krnl_handle_close_file(3);   // ignored
    // Handle 8 is still open, so the new one fills the hole in front of it instead of taking 12.
    EXPECT_EQ(krnl_handle_alloc(KRNL_OBJECT_MUTANT, &obj1), 4u);  // lowest free slot again
}

TEST_F(Handles, FullTable) {
    int obj;
    // Filling an empty table hands out 4, 8, 12 and so on in order; the last is 4095 * 4 = 16380.
    // After that, 0 means that no slot is free.
    for (uint32_t i = 1; i < KRNL_HANDLE_COUNT; i++) ASSERT_EQ(krnl_handle_alloc(KRNL_OBJECT_EVENT, &obj), i * 4);
    EXPECT_EQ(krnl_handle_alloc(KRNL_OBJECT_EVENT, &obj), 0u);
    EXPECT_EQ(krnl_handle_lookup(16380)->kind, (uint32_t)KRNL_OBJECT_EVENT);
    // A duplicate cannot be had: nothing is written, nothing changes.
    uint32_t out = 0xAAAA;
    EXPECT_EQ(call(NtDuplicateObject, {16380, addr(&out), 0}), XSTATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(out, 0xAAAAu);
    // Option 1 would free the source's slot, but the duplicate needs a slot of its own while the
    // source is still open, so this fails too.
    EXPECT_EQ(call(NtDuplicateObject, {16380, addr(&out), 1}), XSTATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(krnl_handle_lookup(16380));  // the source stays open
    // Slot 100 becomes the only hole, so the next allocation has to return 400.
    EXPECT_EQ(call(NtClose, {400}), 0u);
    EXPECT_EQ(krnl_handle_alloc(KRNL_OBJECT_EVENT, &obj), 400u);
}

// Builds a file handle by hand, filling the fields that allocation leaves at -1 or null. Path and
// directory state are heap blocks, so the entry does not depend on the caller's buffers.
static uint32_t open_file_handle(const char* path, const char* text) {
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text, strlen(text)), (ssize_t)strlen(text));
    uint32_t h = krnl_handle_alloc(KRNL_OBJECT_FILE, 0);
    krnl_handle* e = krnl_handle_lookup(h);
    e->fd = fd;
    e->path = strdup(path);
    e->dir_state = malloc(868);
    return h;
}

TEST_F(Handles, DuplicatedFileHandles) {
    char path[] = "/tmp/threads-dupXXXXXX";
    int tmp = mkstemp(path);
    ASSERT_GE(tmp, 0);
    close(tmp);
    // Taken after the mkstemp descriptor is closed, so that only descriptors opened through
    // handles can change the count.
    int fds_before = open_fds();
    uint32_t src = open_file_handle(path, "hello");
    int src_fd = krnl_handle_to_fd(src);
    EXPECT_GE(src_fd, 0);
    uint32_t dup = 0;
    ASSERT_EQ(call(NtDuplicateObject, {src, addr(&dup), 0}), 0u);
    krnl_handle* d = krnl_handle_lookup(dup);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, (uint32_t)KRNL_OBJECT_FILE);
    EXPECT_GE(d->fd, 0);
    EXPECT_NE(d->fd, src_fd);
    EXPECT_STREQ(d->path, path);
    // The text is equal but the pointer differs: with a shared string, closing one handle could
    // leave the other with a dangling path.
    EXPECT_NE(d->path, krnl_handle_lookup(src)->path);
    EXPECT_EQ(d->dir_state, nullptr);
    // Closing the duplicate leaves the source usable.
    EXPECT_EQ(call(NtClose, {dup}), 0u);
    EXPECT_EQ(call(NtClose, {dup}), XSTATUS_INVALID_HANDLE);
    char buf[8] = {};
    // pread takes its own offset and leaves the file position alone, so the same read works again
    // through the second duplicate. The buffer is zeroed and 5 of its 8 bytes are read, which
    // leaves a terminator for the string compare.
    EXPECT_EQ(pread(krnl_handle_to_fd(src), buf, 5, 0), 5);
    EXPECT_STREQ(buf, "hello");
    // With option 1 the source is closed.
    ASSERT_EQ(call(NtDuplicateObject, {src, addr(&dup), 1}), 0u);
    EXPECT_EQ(krnl_handle_lookup(src), nullptr);
    EXPECT_EQ(pread(krnl_handle_to_fd(dup), buf, 5, 0), 5);
    EXPECT_EQ(call(NtClose, {dup}), 0u);
    // Source and both duplicates are closed by now; a descriptor left behind by any of those
    // closes would make the count higher than before.
    EXPECT_EQ(open_fds(), fds_before);
    EXPECT_EQ(call(NtDuplicateObject, {src, addr(&dup), 0}), XSTATUS_INVALID_HANDLE);
    unlink(path);
}

// Four threads allocate, look up and close at the same time. Each stores the address of its own
// stack variable, so a slot given to two threads shows up as a foreign address. At most four slots
// are in use at once, so the table cannot run full.
TEST_F(Handles, ConcurrentAllocAndCloseNeverShareASlot) {
    std::atomic<int> clashes{0};
    auto worker = [](void* arg) -> void* {
        std::atomic<int>* bad = (std::atomic<int>*)arg;
        int mine;
        for (int i = 0; i < 20000; i++) {
            uint32_t h = krnl_handle_alloc(KRNL_OBJECT_EVENT, &mine);
            krnl_handle* e = krnl_handle_lookup(h);
            // Failures are counted, and the test thread checks the total after joining the
            // workers.
            if (!e || e->object != &mine) (*bad)++;
            krnl_handle_close_file(h);
        }
        return 0;
    };
    pthread_t t[4];
    for (pthread_t& x : t) pthread_create(&x, 0, worker, &clashes);
    for (pthread_t& x : t) pthread_join(x, 0);
    EXPECT_EQ(clashes.load(), 0);
}

// Every handle export refuses what is no handle of the table and writes nothing.
TEST_F(Handles, InvalidHandles) {
    int obj;
    ASSERT_EQ(krnl_handle_alloc(KRNL_OBJECT_EVENT, &obj), 4u);
    ASSERT_EQ(krnl_handle_alloc(KRNL_OBJECT_EVENT, &obj), 8u);
    uint32_t file = krnl_handle_alloc(KRNL_OBJECT_FILE, 0);  // a file has no object
    ASSERT_EQ(file, 12u);
    // Slot 2 is now free between two open ones, so 8 is well formed and in range, yet names
    // nothing.
    call(NtClose, {8});  // a free slot
    struct export_case {
        const char* name;
        uint64_t (*handler)(gate_frame*, uint32_t*);
        int out_arg;        // the argument that points at the result, -1 none
        bool null_object;   // a handle without an object counts as invalid
    } exports[] = {
        {"NtClose", NtClose, -1, false},
        {"NtDuplicateObject", NtDuplicateObject, 1, false},
        {"NtResumeThread", NtResumeThread, 1, true},
        {"ObReferenceObjectByHandle", ObReferenceObjectByHandle, 2, true},
    };
    // Covers zero, misaligned values, the freed slot 8, the first two values past the table, and
    // the top of the 32-bit range.
    const uint32_t bad[] = {0, 2, 5, 8, 16384, 16388, 0xFFFFFFFC, 0xFFFFFFFF};
    for (const export_case& e : exports) {
        std::vector<uint32_t> handles(bad, bad + sizeof bad / sizeof bad[0]);
        // Only added for exports that need an object. NtClose would accept this handle and close
        // it, and the check after the loop would fail.
        if (e.null_object) handles.push_back(file);
        for (uint32_t h : handles) {
            uint32_t out = 0xAAAA5555;
            std::vector<uint32_t> args = {h, 0, 0};
            // The result pointer goes where the export expects it: {h, &out, 0} for
            // NtDuplicateObject, {h, 0, &out} for ObReferenceObjectByHandle.
            if (e.out_arg >= 0) args[e.out_arg] = addr(&out);
            EXPECT_EQ(call(e.handler, args), XSTATUS_INVALID_HANDLE) << e.name << " " << h;
            EXPECT_EQ(out, 0xAAAA5555u) << e.name << " " << h;
        }
    }
    EXPECT_TRUE(krnl_handle_lookup(4) && krnl_handle_lookup(file));
    EXPECT_EQ(krnl_handle_lookup(8), nullptr);
    // No guest thread calls here, so there is no current thread to name.
    uint32_t out = 0xAAAA5555;
    EXPECT_EQ(call(ObReferenceObjectByHandle, {KRNL_CURRENT_THREAD_HANDLE, 0, addr(&out)}), XSTATUS_INVALID_HANDLE);
    EXPECT_EQ(out, 0xAAAA5555u);
    // Valid handles: the object, whatever type is asked for; a file's slot closes.
    EXPECT_EQ(call(ObReferenceObjectByHandle, {4, 0x12345678, addr(&out)}), 0u);
    EXPECT_EQ(out, addr(&obj));
    EXPECT_EQ(call(NtClose, {file}), 0u);
}

TEST(Objects, SetSignalWakesWaiters) {
    // Laid out like the head of a kernel object: four bytes, then the signal word at offset 4,
    // which is where the waiter reads it.
    struct {
        uint8_t type, absolute, size, inserted;
        int32_t signal;
        uint32_t list[2];
    } ev = {1, 0, 4, 0, 0, {0, 0}};
    // Static because a lambda without captures, as pthread_create needs, can still reach it. It is
    // reset by hand since it outlives a single run of the test.
    static std::atomic<int> woke;
    woke = 0;
    auto waiter = [](void* arg) -> void* {
        int32_t* s = (int32_t*)((uint8_t*)arg + 4);
        const void* key = arg;
        // The signal is tested under the lock and again after every wake, so a wake for some other
        // reason only goes round the loop.
        pthread_mutex_lock(&krnl_lock);
        while (*s == 0) krnl_wait_change(&key, 1, 0);
        pthread_mutex_unlock(&krnl_lock);
        woke++;
        return 0;
    };
    pthread_t t[2];
    for (pthread_t& x : t) pthread_create(&x, 0, waiter, &ev);
    // Gives both threads time to start waiting. One that comes late finds the signal at 5 and
    // skips the wait, so the final count does not depend on this delay.
    usleep(20000);
    EXPECT_EQ(woke.load(), 0);
    EXPECT_EQ(krnl_object_set_signal(&ev, 5), 0);
    for (pthread_t& x : t) pthread_join(x, 0);
    EXPECT_EQ(woke.load(), 2);
    // The call returns the value it replaces: 0 the first time, now the 5 set before.
    EXPECT_EQ(krnl_object_set_signal(&ev, 0), 5);
}

// ---- records ----

TEST(Records, Layout) {
    struct size_case {
        // Stack sizes are raised to at least 1 MB and rounded up to 64 KB: 0x10000 and 0 give
        // 0x100000, 0x100001 gives 0x110000, and 0x230000 stays as it is.
        uint32_t requested, tls, stack;
    } cases[] = {{0x10000, 0x20, 0x100000}, {0, 0, 0x100000}, {0x100001, 0, 0x110000}, {0x230000, 0x1000, 0x230000}};
    uint32_t last_id = 0;
    for (const size_case& c : cases) {
        guest_thread* t = krnl_thread_create(c.requested, c.tls, 0x40);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->stack_top - t->stack_bottom, c.stack);
        // TLS data takes the top of the stack; the first stack pointer is aligned down to 16 below
        // it and then lowered by 16 more.
        EXPECT_EQ(t->initial_esp, ((t->stack_top - c.tls) & ~15u) - 16);
        EXPECT_GT(t->id, last_id);
        last_id = t->id;
        uint32_t k = t->kpcr, e = t->ethread;
        EXPECT_EQ(rd32(k + 0x00), 0xFFFFFFFFu);
        EXPECT_EQ(rd32(k + 0x04), t->stack_top);
        EXPECT_EQ(rd32(k + 0x08), t->stack_bottom);
        EXPECT_EQ(rd32(k + 0x18), k);
        EXPECT_EQ(rd32(k + 0x1C), k);
        EXPECT_EQ(rd32(k + 0x20), k + 0x28);
        EXPECT_EQ(*(uint8_t*)(uintptr_t)(k + 0x24), 0);
        EXPECT_EQ(rd32(k + 0x28), e);
        EXPECT_EQ(*(uint8_t*)(uintptr_t)e, 6);
        EXPECT_EQ(*(uint8_t*)(uintptr_t)(e + 2), 68);
        EXPECT_EQ(rd32(e + 0x04), 0u);
        // Both links of the list head point at the head itself, which is how an empty list looks.
        EXPECT_EQ(rd32(e + 0x08), e + 8);
        EXPECT_EQ(rd32(e + 0x0C), e + 8);
        EXPECT_EQ(rd32(e + 0x1C), t->stack_top);
        EXPECT_EQ(rd32(e + 0x20), t->stack_bottom);
        EXPECT_EQ(rd32(e + 0x28), c.tls ? t->stack_top - c.tls : 0);
        EXPECT_EQ(rd32(e + 0x12C), t->id);
        // 0x40 bytes of extension were asked for, so 0x3C is the offset of its last word.
        EXPECT_EQ(rd32(e + 4096 + 0x3C), 0u);  // the extension is there and zero
    }
    // A 0x20 TLS area: data at top - 0x20, first stack pointer 16 below its aligned start.
    guest_thread* t = krnl_thread_create(0x10000, 0x20, 0);
    EXPECT_EQ(t->initial_esp, t->stack_top - 0x20 - 16);
    // Rounding this size up would pass 32 bits. The next case has TLS as large as the whole stack,
    // leaving no room to run on. Both must give null, not a record with wrapped addresses.
    EXPECT_EQ(krnl_thread_create(0xFFFFFFFF, 0, 0), nullptr);
    EXPECT_EQ(krnl_thread_create(0x100000, 0x100000, 0), nullptr);
}

// ---- guest threads ----

struct probe {
    std::atomic<int> ran{0};
    // ob_status starts at 1, and the flags below at -1, so a probe that did not fill them cannot
    // pass the checks.
    uint32_t fs28 = 0, fs20 = 0, kpcr = 0, ethread = 0, current = 0, ob = 0, ob_status = 1;
    uint32_t after_terminate = 0;
    int altstack_flags = -1, detach_state = -1;
    size_t altstack_size = 0, host_stack = 0;
};

// What the host thread under a guest thread looks like.
static void probe_host_thread(probe* p) {
    stack_t ss;
    // With a null first argument sigaltstack only reports the present stack and changes nothing.
    if (sigaltstack(0, &ss) == 0) p->altstack_flags = ss.ss_flags, p->altstack_size = ss.ss_size;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getdetachstate(&attr, &p->detach_state);
        pthread_attr_getstacksize(&attr, &p->host_stack);
        pthread_attr_destroy(&attr);
    }
}

// Polls the signal word at offset 4 for roughly 5 seconds. It returns in silence on a timeout as
// well, so callers must check for themselves that the thread ran.
static void wait_signalled(uint32_t ethread) {
    for (int i = 0; i < 5000 && rd32(ethread + 4) == 0; i++) usleep(1000);
}

static void __attribute__((cdecl)) probe_routine(uint32_t ctx) {
    probe* p = (probe*)(uintptr_t)ctx;
    guest_thread* t = krnl_current_thread();
    // Without the segment an fs load would not reach the KPCR, so the fs fields stay 0 and the
    // test skips them.
    if (host_kpcr_segment_in_use()) {
        __asm__ volatile("movl %%fs:0x28, %0" : "=r"(p->fs28));
        __asm__ volatile("movl %%fs:0x20, %0" : "=r"(p->fs20));
    }
    p->kpcr = krnl_current_kpcr();
    p->ethread = t ? t->ethread : 0;
    p->current = host_kpcr_get();
    p->ob_status = call(ObReferenceObjectByHandle, {KRNL_CURRENT_THREAD_HANDLE, 0, addr(&p->ob)});
    probe_host_thread(p);
    // Raised last: a test that sees 1 here can rely on the other fields being filled.
    p->ran++;
}

class Threads : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so the slot exists before any of these tests
    // starts a thread.
    static void SetUpTestSuite() { host_kpcr_slot_init(); }
};

// Puts the arguments in the export's order. The stack request of 0x10000 is below the minimum, so
// threads made here run on 1 MB.
static uint32_t create_thread(void (*routine)(uint32_t), void* ctx, uint32_t suspended, uint32_t* handle_out, uint32_t* id_out) {
    return call(PsCreateSystemThreadEx,
                {addr(handle_out), 0, 0x10000, 0, addr(id_out), addr((void*)routine), addr(ctx), suspended, 0, 0});
}

TEST_F(Threads, EachThreadSeesItsOwnKpcr) {
    probe p[3];
    uint32_t handles[3], ids[3];
    // All three are started before any is checked, so their lifetimes may overlap and a KPCR
    // shared between them would show.
    for (int i = 0; i < 3; i++) ASSERT_EQ(create_thread(probe_routine, &p[i], 0, &handles[i], &ids[i]), 0u);
    for (int i = 0; i < 3; i++) {
        krnl_handle* h = krnl_handle_lookup(handles[i]);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->kind, (uint32_t)KRNL_OBJECT_THREAD);
        uint32_t ethread = addr(h->object);
        wait_signalled(ethread);
        ASSERT_EQ(p[i].ran.load(), 1);
        EXPECT_EQ(p[i].ethread, ethread);
        EXPECT_EQ(p[i].ob_status, 0u);
        EXPECT_EQ(p[i].ob, ethread);
        EXPECT_EQ(p[i].current, p[i].kpcr);
        EXPECT_EQ(rd32(p[i].kpcr + 0x28), ethread);
        if (host_kpcr_segment_in_use()) {
            EXPECT_EQ(p[i].fs28, ethread);
            EXPECT_EQ(p[i].fs20, p[i].kpcr + 0x28);
        }
        EXPECT_EQ(rd32(ethread + 0x12C), ids[i]);
        EXPECT_EQ(rd32(ethread + 0x130), addr((void*)probe_routine));
        EXPECT_EQ(rd32(ethread + 0x120), 0u);
        // A detached host thread with a 1 MB stack, faults reported on a stack of their own.
        EXPECT_EQ(p[i].detach_state, PTHREAD_CREATE_DETACHED);
        EXPECT_EQ(p[i].host_stack, 0x100000u);
        EXPECT_EQ(p[i].altstack_flags & SS_DISABLE, 0);
        EXPECT_GE(p[i].altstack_size, (size_t)MINSIGSTKSZ);
        EXPECT_EQ(call(NtClose, {handles[i]}), 0u);
    }
    EXPECT_NE(p[0].kpcr, p[1].kpcr);
    EXPECT_EQ(krnl_current_thread(), nullptr);  // this host thread is no guest thread
}

TEST_F(Threads, SuspendedUntilResumed) {
    probe p;
    uint32_t handle, id;
    ASSERT_EQ(create_thread(probe_routine, &p, 1, &handle, &id), 0u);
    // A thread that wrongly started at once gets 50 ms to show itself.
    usleep(50000);
    EXPECT_EQ(p.ran.load(), 0);
    uint32_t previous = 99;
    EXPECT_EQ(call(NtResumeThread, {handle, addr(&previous)}), 0u);
    EXPECT_EQ(previous, 1u);
    wait_signalled(addr(krnl_handle_lookup(handle)->object));
    EXPECT_EQ(p.ran.load(), 1);
    // The thread has ended, yet its open handle can still be resumed: success, with a previous
    // count of 0.
    EXPECT_EQ(call(NtResumeThread, {handle, addr(&previous)}), 0u);
    EXPECT_EQ(previous, 0u);
    EXPECT_EQ(call(NtResumeThread, {handle + 1, addr(&previous)}), XSTATUS_INVALID_HANDLE);
    EXPECT_EQ(call(NtResumeThread, {0, 0}), XSTATUS_INVALID_HANDLE);
    // A handle of another kind matches no thread: previous count 0.
    int obj;
    uint32_t event = krnl_handle_alloc(KRNL_OBJECT_EVENT, &obj);
    previous = 99;
    EXPECT_EQ(call(NtResumeThread, {event, addr(&previous)}), 0u);
    EXPECT_EQ(previous, 0u);
    call(NtClose, {event});
    call(NtClose, {handle});
    // The create-suspended flag is a BOOLEAN: bits above its byte mean nothing.
    probe q;
    // The low byte of 0x100 is 0, so this thread must start at once; a test of the whole word
    // would leave it suspended.
    ASSERT_EQ(create_thread(probe_routine, &q, 0x100, &handle, &id), 0u);
    wait_signalled(addr(krnl_handle_lookup(handle)->object));
    EXPECT_EQ(q.ran.load(), 1);
    call(NtClose, {handle});
}

// Kept out of line so that depth 12 gives real frames to leave. Any of them returning raises
// after_terminate.
static __attribute__((noinline)) void nested_terminate(int depth, probe* p) {
    if (depth > 0) {
        nested_terminate(depth - 1, p);
        p->after_terminate++;  // never reached
        return;
    }
    call(PsTerminateSystemThread, {7});
    p->after_terminate++;
}

static void __attribute__((cdecl)) terminate_routine(uint32_t ctx) {
    probe* p = (probe*)(uintptr_t)ctx;
    p->ran++;
    nested_terminate(12, p);
    p->after_terminate++;
}

TEST_F(Threads, TerminateFromANestedCall) {
    probe p;
    uint32_t handle, id;
    ASSERT_EQ(create_thread(terminate_routine, &p, 0, &handle, &id), 0u);
    uint32_t ethread = addr(krnl_handle_lookup(handle)->object);
    wait_signalled(ethread);
    EXPECT_EQ(p.ran.load(), 1);
    EXPECT_EQ(rd32(ethread + 4), 1u);
    EXPECT_EQ(rd32(ethread + 0x120), 7u);
    // Leaves time for a thread that kept running after it was signalled to touch the counter.
    usleep(10000);
    EXPECT_EQ(p.after_terminate, 0u);
    call(NtClose, {handle});
}

TEST_F(Threads, FullTableStartsNoThread) {
    close_all_handles();
    int obj;
    // Takes slots until 0 comes back, whatever was open before.
    while (krnl_handle_alloc(KRNL_OBJECT_EVENT, &obj)) {
    }
    probe p;
    uint32_t handle = 0xAAAA, id = 0xBBBB;
    EXPECT_EQ(create_thread(probe_routine, &p, 0, &handle, &id), XSTATUS_INSUFFICIENT_RESOURCES);
    usleep(30000);
    EXPECT_EQ(p.ran.load(), 0);
    EXPECT_EQ(handle, 0xAAAAu);
    EXPECT_EQ(id, 0xBBBBu);
    // This fixture has no TearDown, so a table left full would make the next thread creation fail.
    close_all_handles();
}

TEST(ThreadDeath, TerminateOnTheMainThreadIsFatal) {
    // The death test matches its pattern against the child's stderr, so stdout is pointed there
    // first to catch a message printed to it.
    EXPECT_EXIT((dup2(2, 1), call(PsTerminateSystemThread, {1})), ::testing::ExitedWithCode(3), "PsTerminateSystemThread outside a guest thread");
}

TEST(ThreadDeath, SuspendIsFatal) {
    EXPECT_EXIT((dup2(2, 1), call(NtSuspendThread, {4, 0})), ::testing::ExitedWithCode(3), "NtSuspendThread on a running thread is not supported");
}

static std::atomic<int> entry_ran;
static void entry_routine(void) { entry_ran++; }

TEST_F(Threads, EntryThreadReturns) {
    // No handle comes back from starting the entry thread. Its record is found as the new head of
    // the list, which must differ from the old one.
    guest_thread* before = krnl_thread_list;
    testing::internal::CaptureStdout();
    krnl_start_entry_thread(addr((void*)entry_routine), 0x4000);
    guest_thread* t = krnl_thread_list;
    ASSERT_NE(t, before);
    wait_signalled(t->ethread);
    // The capture ends once the thread is signalled, so the message has to be printed before the
    // signal is set.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(entry_ran.load(), 1);
    EXPECT_EQ(rd32(t->ethread + 0x130), addr((void*)entry_routine));
    EXPECT_EQ(rd32(t->ethread + 0x120), 0u);
    EXPECT_EQ(t->stack_top - t->stack_bottom, 0x100000u);
    EXPECT_NE(t->host_thread, 0u);
    EXPECT_NE(out.find("[krnl] t" + std::to_string(t->id) + " entry point returned; terminating thread\n"), std::string::npos) << out;
}
