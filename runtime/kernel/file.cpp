// The NT file exports: opens, reads and writes, queries, directory listings
// and symbolic links, on host files reached through the path mapping of
// kernel/file_path.h. Open files live in the kernel handle table.
#include "kernel/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/guest.h"
#include "core/host.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/xstatus.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"

// Matches the callback type NtReadFile hands to the text-fix hook, with user pointing at the
// handle's descriptor. The hook can run while the handle's position lock is held, so this reads at
// an explicit offset and touches neither the lock nor the position. The offset arrives in two
// halves: high 1 and low 0x10 give 0x100000010.
int file_read_at_callback(void* user, uint32_t offset_low, uint32_t offset_high, void* buffer, uint32_t size) {
    int fd = *(const int*)user;
    int64_t offset = (int64_t)(((uint64_t)offset_high << 32) | offset_low);
    return (int)host_fd_read_at(fd, buffer, size, offset);
}

// ---- the NT file exports ----

file_textfix_fn file_textfix_hook;

// krnl_dispatch splits a handler's 64-bit result into EAX and EDX. Widening the unsigned status
// leaves EDX 0 even for error codes with the top bit set.
static inline uint64_t file_result(uint32_t status) { return status; }

// Fills the guest's I/O status block: the status first, then the byte count or open result. An
// address of 0 means there is no block to fill, so callers pass the guest's argument on untested.
static void file_write_iosb(uint32_t iosb, uint32_t status, uint32_t information) {
    if (!iosb) return;
    uint32_t* p = (uint32_t*)guest_ptr(iosb);
    p[0] = status;
    p[1] = information;
}

// Turns Unix seconds into 100-nanosecond ticks since 1601. The constant is the distance from 1601
// to 1970 in those ticks, so 0 gives 116444736000000000 and 1 gives 116444736010000000. The signed
// multiplication keeps times before 1970 correct.
static uint64_t file_nt_time(time_t seconds) {
    return (uint64_t)((int64_t)seconds * 10000000 + 116444736000000000LL);
}

// 16 is the directory attribute and 128 the plain-file one. A read-only place is not reported
// here; it shows up when a write or delete is refused.
static uint32_t file_attributes(const struct stat* st) { return S_ISDIR(st->st_mode) ? 16 : 128; }

// Rounds the size up to whole 4096-byte blocks: 0 stays 0, 1 becomes 4096, 4096 stays and 4097
// becomes 8192.
static uint64_t file_allocation_size(const struct stat* st) {
    return ((uint64_t)st->st_size + 4095) & ~(uint64_t)4095;
}

// The four times that open every record of a file's information: creation,
// last access, last write and change.
static void file_put_times(uint8_t* out, const struct stat* st) {
    // struct stat as used here has no creation time, so the host's status-change time takes that
    // slot, and the last write time fills both the write and the change slots.
    bytes_put64(out + 0, file_nt_time(st->st_ctime));
    bytes_put64(out + 8, file_nt_time(st->st_atime));
    bytes_put64(out + 16, file_nt_time(st->st_mtime));
    bytes_put64(out + 24, file_nt_time(st->st_mtime));
}

// The 56 bytes of network-open information (class 34).
static void file_fill_network_open(uint8_t* out, const struct stat* st) {
    file_put_times(out, st);
    bytes_put64(out + 32, file_allocation_size(st));
    bytes_put64(out + 40, (uint64_t)st->st_size);
    bytes_put32(out + 48, file_attributes(st));
    // Written although it is 0, because out may be guest memory that was not cleared first
    // (NtQueryFullAttributesFile passes it directly).
    bytes_put32(out + 52, 0);
}

// A guest ANSI_STRING's text (out holds max + 1 characters). 0; -1 without
// text; -2 when the text is not the one the string counts: a NUL inside it,
// or longer than max (out then holds it cut at max); -3 when the string or
// its text cannot be read.
static int file_read_ansi(uint32_t address, char* out, size_t max) {
    // Emptied before any test, so each early return leaves a valid empty string.
    // NtQueryDirectoryFile depends on this: a missing mask returns -1 and the empty mask then
    // matches all names.
    out[0] = 0;
    if (!address) return -1;
    // The string header is 8 bytes: the length in bytes at 0, the maximum at 2 (not needed for
    // reading) and the text's address at 4.
    if (!mem_buffer_ok(address, 8, false)) return -3;
    const uint8_t* s = (const uint8_t*)guest_ptr(address);
    uint16_t length;
    uint32_t buffer;
    memcpy(&length, s, 2);
    memcpy(&buffer, s + 4, 4);
    // With max 255 and a counted length of 300, 255 characters are copied and the result is -2, so
    // a caller can tell a cut text from a whole one.
    size_t n = length < max ? length : max;
    if (n && !buffer) return -1;
    if (!mem_buffer_ok(buffer, (uint32_t)n, false)) return -3;
    if (n) memcpy(out, guest_ptr(buffer), n);
    out[n] = 0;
    // The search covers just the n copied characters, so the terminator at out[n] is not mistaken
    // for a NUL inside the text.
    return memchr(out, 0, n) || length > max ? -2 : 0;
}

// Builds the full guest path from an object attributes block: root handle, then the address of the
// name. Returns 0 or the codes of file_read_ansi, with -1 also for a root that is no open
// directory and -2 also for a joined path that does not fit. file_open turns these codes into
// different statuses, so they must stay distinct.
int file_nt_path(uint32_t object_attributes, char out[FILE_NT_PATH_MAX]) {
    out[0] = 0;
    if (!object_attributes) return -1;
    if (!mem_buffer_ok(object_attributes, 12, false)) return -3;
    const uint32_t* oa = (const uint32_t*)guest_ptr(object_attributes);
    uint32_t root = oa[0], name_address = oa[1];
    char name[FILE_NAME_MAX + 1];
    // A null name address skips file_read_ansi, which would otherwise have emptied the buffer. The
    // path is then the root's own.
    name[0] = 0;
    // A NUL inside the counted name, or a name cut to fit, would be another path.
    int r = name_address ? file_read_ansi(name_address, name, FILE_NAME_MAX) : 0;
    if (r != 0) return r;
    int len;
    if (root == 0) {
        len = snprintf(out, FILE_NT_PATH_MAX, "%s", name);
    } else if (root == 0xFFFFFFFD) {
        len = snprintf(out, FILE_NT_PATH_MAX, "\\??\\%s", name);
    } else {
        krnl_handle* h = krnl_handle_lookup(root);
        // file_new_handle sets dir_state for folders alone, so this test also rejects a handle to
        // an ordinary file.
        if (!h || h->kind != KRNL_OBJECT_FILE || !h->dir_state) {
            krnl_trace_printf("[file] '%s' relative to handle %x, which is not an open directory\n", name, root);
            return -1;
        }
        len = snprintf(out, FILE_NT_PATH_MAX, "%s\\%s", ((file_dir_state*)h->dir_state)->guest_path, name);
    }
    // snprintf returns the length the whole text would have had, so a value at or above the limit
    // means the path was cut and would name something else.
    if (len < 0 || len >= FILE_NT_PATH_MAX) {
        out[FILE_NT_PATH_MAX - 1] = 0;
        return -2;
    }
    return 0;
}

// Transfers here finish before the export returns, so completion comes down to signalling the
// guest's event. Call it after the status block is written: a thread woken by the event may read
// the block at once. Early exits through file_fail do not signal.
void file_complete_io(krnl_handle* entry, uint32_t event, gate_frame* frame, uint32_t apc_routine) {
    (void)entry;
    if (apc_routine) krnl_fatal(frame, "asynchronous I/O with an APC completion routine is not supported");
    if (event) {
        krnl_handle* e = krnl_handle_lookup(event);
        // An event handle that is unknown or has no object behind it is ignored; the finished
        // transfer keeps its status.
        if (e && e->object) krnl_object_set_signal(e->object, 1);
    }
}

// Requires a position as well as the file kind, so callers use h->position without a test of their
// own. Folder handles pass too.
static krnl_handle* file_lookup(uint32_t handle) {
    krnl_handle* h = krnl_handle_lookup(handle);
    return h && h->kind == KRNL_OBJECT_FILE && h->position ? h : 0;
}

// Records the failure with a count of 0 and hands the status back, so a caller can report and
// return in one statement.
static uint32_t file_fail(uint32_t iosb, uint32_t status) {
    file_write_iosb(iosb, status, 0);
    return status;
}

// The handle of an opened file or folder: a copy of the host path, the
// position and, for a folder, its directory state. Takes fd (closed on a
// failure).
static uint32_t file_new_handle(uint32_t handle_out, uint32_t iosb, int fd, int is_dir, int read_only,
                                const char* nt, const char* host, uint32_t information) {
    file_dir_state* ds = 0;
    if (is_dir) {
        ds = (file_dir_state*)calloc(1, sizeof *ds);
        // file_nt_path reads this copy when a later open names its file relative to this folder.
        if (ds) snprintf(ds->guest_path, sizeof ds->guest_path, "%s", nt);
    }
    // The caller's host path is a stack buffer, so the handle needs its own copy.
    char* path_copy = strdup(host);
    krnl_file_position* position = krnl_file_position_new();
    // The handle comes last, after everything that can run out of memory, so a failure never
    // leaves a half-filled table entry to undo.
    uint32_t handle = (is_dir && !ds) || !path_copy || !position ? 0 : krnl_handle_alloc(KRNL_OBJECT_FILE, 0);
    if (!handle) {
        // The table is full: nothing of this open may stay behind.
        close(fd);
        // free accepts null, so one cleanup path serves whichever of the allocations failed.
        free(ds);
        free(path_copy);
        krnl_file_position_release(position);
        return file_fail(iosb, XSTATUS_INSUFFICIENT_RESOURCES);
    }
    krnl_handle* h = krnl_handle_lookup(handle);
    h->fd = fd;
    h->path = path_copy;
    h->dir_state = ds;
    h->position = position;
    h->read_only = (uint32_t)read_only;
    // The guest receives the handle value after the entry's fields are filled in, so it cannot use
    // the number before the entry is ready.
    guest_write32(handle_out, handle);
    file_write_iosb(iosb, 0, information);
    if (log_verbose) log_printf("[file] open '%s' -> %s (h=%x)\n", nt, host, handle);
    return 0;
}

// What an open of an existing entry gets, checked as the walk's open checks
// it: 0 with the folder flag, or the status.
static uint32_t file_check_existing(const struct stat* st, uint32_t options, int* is_dir) {
    // Bit 1 asks for a folder and bit 0x40 for a file. With neither set both kinds are accepted;
    // with both set every entry is refused by one of the two tests below.
    const int want_dir = (options & 1) != 0, want_file = (options & 0x40) != 0;
    // A FIFO would block the guest thread in open; devices and links are
    // nothing a title may reach either.
    if (!S_ISDIR(st->st_mode) && !S_ISREG(st->st_mode)) return XSTATUS_ACCESS_DENIED;
    if (S_ISDIR(st->st_mode) && want_file) return XSTATUS_FILE_IS_A_DIRECTORY;
    if (!S_ISDIR(st->st_mode) && want_dir) return XSTATUS_NOT_A_DIRECTORY;
    *is_dir = S_ISDIR(st->st_mode);
    return 0;
}

// The common open of NtCreateFile and NtOpenFile.
static uint32_t file_open(uint32_t handle_out, uint32_t object_attributes, uint32_t iosb, uint32_t disposition,
                          uint32_t options) {
    // Dispositions 1 and 4 need an existing entry, 2 needs a missing one, and 0, 3 and 5 accept
    // either. On an existing file 0, 4 and 5 empty it while 1 and 3 keep its content. A result of
    // -2 from file_nt_path has no return of its own: it skips the exact open and ends as an
    // unmapped path.
    char nt[FILE_NT_PATH_MAX];
    int r = file_nt_path(object_attributes, nt);
    if (r == -1) return file_fail(iosb, XSTATUS_INVALID_HANDLE);
    if (r == -3) return file_fail(iosb, XSTATUS_INVALID_PARAMETER);
    char host[FILE_HOST_PATH_MAX];
    // An existing entry opened without creating or truncating: first the
    // exact spelling in one call; the walk decides everything else.
    if (r == 0 && (disposition == 1 || disposition == 3)) {
        struct stat st;
        int read_only;
        int fd = file_open_exact(nt, host, sizeof host, &read_only, &st);
        if (fd >= 0) {
            int is_dir = 0;
            uint32_t status = file_check_existing(&st, options, &is_dir);
            if (status != 0) {
                close(fd);
                return file_fail(iosb, status);
            }
            // file_new_handle owns fd from here and closes it if it fails, so it must not be
            // closed again.
            return file_new_handle(handle_out, iosb, fd, is_dir, read_only, nt, host, 1);
        }
    }
    file_mapped m;
    // When r is not 0, file_map is not called and m stays unset, which is why this branch returns
    // without file_mapped_close. The returns after it have to release m.
    if (r != 0 || file_map(nt, host, sizeof host, &m) != 0) {
        log_printf("[file] unmapped path '%s'\n", nt);
        return file_fail(iosb, XSTATUS_OBJECT_PATH_NOT_FOUND);
    }
    if (disposition > 5) {
        file_mapped_close(&m);
        return file_fail(iosb, XSTATUS_INVALID_PARAMETER);
    }
    const int want_dir = (options & 1) != 0;
    struct stat st;
    int exists;
    // Without an open parent folder nothing can exist there. If the walk already looked at the
    // last name its answer and stat are reused; otherwise the entry is looked up now, without
    // following a link, so that file_check_existing sees the link itself and refuses it.
    if (m.parent < 0) exists = 0;
    else if (m.leaf_state >= 0) exists = m.leaf_state, st = m.leaf_st;
    else exists = fstatat(m.parent, m.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
    // The reason a missing entry cannot be created: the parent is there but the name is not, or
    // the error the walk met on the way to the parent.
    int error = m.parent >= 0 ? ENOENT : m.parent_errno;
    int fd = -1, is_dir = 0;
    uint32_t information = 0, status = 0;
    // The entry can change between the stat above and the opens below, so the opens refuse a link
    // as well.
    const int nofollow = O_NOFOLLOW | O_CLOEXEC;
    if (!exists) {
        if (disposition == 1 || disposition == 4) {
            log_printf("[file] not found '%s' -> %s\n", nt, host);
            status = XSTATUS_OBJECT_NAME_NOT_FOUND;
        } else if (want_dir) {
            // A folder asked for in a read-only place gets the status of a missing entry, not an
            // access error.
            if (m.read_only || m.parent < 0) {
                status = file_status_from_errno(error);
            } else if (mkdirat(m.parent, m.leaf, 0777) != 0) {
                status = file_status_from_errno(errno);
            } else {
                // mkdirat returns no descriptor, so the new folder is opened in a second step.
                fd = openat(m.parent, m.leaf, O_RDONLY | O_DIRECTORY | nofollow);
                if (fd < 0) status = file_status_from_errno(errno);
                is_dir = 1, information = 2;
            }
        } else if (m.read_only) {
            // Disposition 3 means open or create, so in a read-only place a missing file is
            // reported as missing. For 0, 2 and 5 the answer is that access is denied.
            status = disposition == 3 ? file_status_from_errno(error) : XSTATUS_ACCESS_DENIED;
        } else if (m.parent < 0) {
            status = file_status_from_errno(error);
        } else {
            int flags = O_RDWR | O_CREAT | nofollow;
            // The file was missing a moment ago, so truncation matters if it has appeared since: 0
            // and 5 empty it, while 3 keeps what it holds.
            if (disposition == 0 || disposition == 5) flags |= O_TRUNC;
            fd = openat(m.parent, m.leaf, flags, 0644);
            if (fd < 0) status = file_status_from_errno(errno);
            information = 2;
        }
    } else if (disposition == 2) {
        status = XSTATUS_OBJECT_NAME_COLLISION;
    } else if ((status = file_check_existing(&st, options, &is_dir)) == 0) {
        if (is_dir) {
            // A folder is opened the same way for each disposition that gets here. There is
            // nothing to truncate, so the result stays "opened" (1).
            fd = openat(m.parent, m.leaf, O_RDONLY | O_DIRECTORY | nofollow);
            if (fd < 0) status = file_status_from_errno(errno);
            information = 1;
        } else if (m.read_only) {
            // These two dispositions leave the content alone, so they can be served by a read-only
            // descriptor; the others would have to empty the file.
            if (disposition == 1 || disposition == 3) {
                fd = openat(m.parent, m.leaf, O_RDONLY | nofollow);
                if (fd < 0) status = file_status_from_errno(errno);
                information = 1;
            } else {
                status = XSTATUS_ACCESS_DENIED;
            }
        } else {
            int flags = O_RDWR | nofollow;
            information = 1;
            // The guest is told 1 for opened, 2 for created and 3 for overwritten. Disposition 3
            // adds O_CREAT so that a file removed since the check is made again instead of
            // failing.
            if (disposition == 0 || disposition == 4 || disposition == 5) flags |= O_TRUNC, information = 3;
            else if (disposition == 3) flags |= O_CREAT;
            fd = openat(m.parent, m.leaf, flags, 0644);
            if (fd < 0) status = file_status_from_errno(errno);
        }
    }
    // The one release for all branches above. It runs after the statuses were taken from errno,
    // which a close could change, and m.read_only is still read below, so the release must leave
    // that field alone.
    file_mapped_close(&m);
    if (status != 0) return file_fail(iosb, status);
    return file_new_handle(handle_out, iosb, fd, is_dir, m.read_only, nt, host, information);
}

// The access mask in a[1] is not consulted: a file in a writable place is opened for reading and
// writing whatever the guest asked for. NtOpenFile is the same open with disposition 1 and its
// options in a[5].
uint64_t NtCreateFile(gate_frame*, uint32_t* a) {
    return file_result(file_open(a[0], a[2], a[3], a[7], a[8]));
}

uint64_t NtOpenFile(gate_frame*, uint32_t* a) {
    return file_result(file_open(a[0], a[2], a[3], 1, a[5]));
}

// Every read and write is one positioned call. One without a byte offset
// holds the handle's position while it runs, so that threads sharing a
// handle get consecutive parts of the file, as with one host file position;
// its failures keep the host's errno (as a plain read or write would).
static int64_t file_pread_raw(int fd, void* buffer, size_t size, int64_t offset) {
    // A signal that interrupts the call before any data arrives only repeats it. A short read is
    // returned as it is.
    ssize_t n;
    do n = pread(fd, buffer, size, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

static int64_t file_pwrite_raw(int fd, void* buffer, size_t size, int64_t offset) {
    // pwrite may accept part of the data, so the loop goes on until all is written. If an error
    // follows some progress the progress is returned: of 8192 bytes with 4096 written before the
    // disk fills, the result is 4096, not -1. A size of 0 returns 0 without a host call.
    size_t done = 0;
    while (done < size) {
        ssize_t w = pwrite(fd, (const char*)buffer + done, size - done, offset + (int64_t)done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return done ? (int64_t)done : -1;
        done += (size_t)w;
    }
    return (int64_t)done;
}

uint64_t NtReadFile(gate_frame* frame, uint32_t* a) {
    uint32_t event = a[1], apc = a[2], iosb = a[4], buffer = a[5], length = a[6], offset_ptr = a[7];
    krnl_handle* h = file_lookup(a[0]);
    if (!h) return file_fail(iosb, XSTATUS_INVALID_HANDLE);
    krnl_file_position* position = h->position;
    void* dst = guest_ptr(buffer);
    int64_t offset, n;
    if (offset_ptr) {
        // Copied bytewise because the guest's offset need not be aligned for a 64-bit load.
        memcpy(&offset, guest_ptr(offset_ptr), 8);
        n = host_fd_read_at(h->fd, dst, length, offset);
    } else {
        // Held until the new position is stored below, including the time in the text-fix hook.
        // Released earlier, two threads sharing the handle could read the same part twice.
        pthread_mutex_lock(&position->lock);
        offset = __atomic_load_n(&position->offset, __ATOMIC_RELAXED);
        n = file_pread_raw(h->fd, dst, length, offset);
    }
    uint32_t status;
    if (n < 0) {
        status = file_status_from_errno(errno);
        n = 0;
    } else {
        // The hook gets the bytes while the guest has not yet been told that the read is done. The
        // offset is passed on as unsigned, hence the test for a negative one.
        if (n > 0 && file_textfix_hook && h->path && offset >= 0)
            file_textfix_hook(h->path, (uint64_t)offset, dst, (uint32_t)n, file_read_at_callback, &h->fd);
        // A read with its own offset moves the position too, so a plain read after it continues
        // from there. Such a read stores without the lock, which is why the accesses are atomic.
        __atomic_store_n(&position->offset, offset + n, __ATOMIC_RELAXED);
        // Reaching the end is an error only when nothing was read. At position 90 of a 100-byte
        // file, a read of 20 succeeds with 10; the next one returns 0 bytes and end of file, while
        // a read of length 0 succeeds anywhere.
        status = n > 0 || length == 0 ? 0 : XSTATUS_END_OF_FILE;
    }
    // The condition must match the one that took the lock.
    if (!offset_ptr) pthread_mutex_unlock(&position->lock);
    file_write_iosb(iosb, status, (uint32_t)n);
    file_complete_io(h, event, frame, apc);
    return file_result(status);
}

uint64_t NtWriteFile(gate_frame* frame, uint32_t* a) {
    uint32_t event = a[1], apc = a[2], iosb = a[4], buffer = a[5], length = a[6], offset_ptr = a[7];
    krnl_handle* h = file_lookup(a[0]);
    if (!h) return file_fail(iosb, XSTATUS_INVALID_HANDLE);
    krnl_file_position* position = h->position;
    void* src = guest_ptr(buffer);
    int64_t n;
    uint32_t status = 0;
    // The refusal uses the common failure path through n = -1. The status set here keeps the code
    // below from replacing it with one made from an unrelated errno.
    if (h->read_only) {
        n = -1;
        status = XSTATUS_ACCESS_DENIED;
    } else if (offset_ptr) {
        int64_t offset;
        memcpy(&offset, guest_ptr(offset_ptr), 8);
        n = host_fd_write_at(h->fd, src, length, offset);
        // A zero-length write with an offset still moves the position to that offset, whereas a
        // plain zero-length write leaves the position as it was.
        if (n >= 0) __atomic_store_n(&position->offset, offset + n, __ATOMIC_RELAXED);
    } else {
        pthread_mutex_lock(&position->lock);
        int64_t offset = __atomic_load_n(&position->offset, __ATOMIC_RELAXED);
        n = file_pwrite_raw(h->fd, src, length, offset);
        if (n > 0) __atomic_store_n(&position->offset, offset + n, __ATOMIC_RELAXED);
        pthread_mutex_unlock(&position->lock);
    }
    if (n < 0) {
        if (!status) status = file_status_from_errno(errno);
        n = 0;
    }
    file_write_iosb(iosb, status, (uint32_t)n);
    file_complete_io(h, event, frame, apc);
    return file_result(status);
}

// Succeeds without looking at the handle or asking the host to sync. Writes went straight to
// pwrite with no buffer in this process, so other readers on the host already see them.
uint64_t NtFlushBuffersFile(gate_frame*, uint32_t* a) {
    file_write_iosb(a[1], 0, 0);
    return 0;
}

// The three accepted codes succeed with no effect. The handle is tested first, so a bad handle
// gets a status even with a code that would otherwise be a fatal stop.
uint64_t NtFsControlFile(gate_frame* frame, uint32_t* a) {
    uint32_t event = a[1], apc = a[2], iosb = a[4], code = a[5];
    krnl_handle* h = file_lookup(a[0]);
    if (!h) return file_fail(iosb, XSTATUS_INVALID_HANDLE);
    if (code != 0x90018 && code != 0x9001C && code != 0x90020)
        krnl_fatal(frame, "NtFsControlFile code %x on %s not implemented", code, h->path ? h->path : "?");
    file_write_iosb(iosb, 0, 0);
    file_complete_io(h, event, frame, apc);
    return 0;
}

uint64_t NtDeviceIoControlFile(gate_frame* frame, uint32_t* a) {
    uint32_t event = a[1], apc = a[2], iosb = a[4], code = a[5], out = a[8], out_length = a[9];
    krnl_handle* h = file_lookup(a[0]);
    if (!h) return file_fail(iosb, XSTATUS_INVALID_HANDLE);
    if (code != 0x74004 && code != 0x70000)
        krnl_fatal(frame, "NtDeviceIoControlFile ioctl %x on %s not implemented", code,
                   h->path ? h->path : "?");
    struct stat st;
    // If fstat fails the size is taken as 0 and the request is still answered.
    uint64_t size = fstat(h->fd, &st) == 0 ? (uint64_t)st.st_size : 0;
    uint8_t record[32];
    memset(record, 0, sizeof record);
    uint32_t need;
    if (code == 0x74004) {
        // The first 8 bytes, the partition's start, stay 0 from the memset; its length follows at
        // 8.
        bytes_put64(record + 8, size);
        record[24] = 0x0B;  // partition type
        record[26] = 1;     // recognised
        need = 32;
    } else {
        // 8225280 is 255 heads times 63 sectors times 512 bytes, the geometry reported below. A
        // size of 8225280000 gives 1000 cylinders, and less than one cylinder's worth gives 0.
        bytes_put64(record + 0, size / 8225280);
        bytes_put32(record + 8, 12);
        bytes_put32(record + 12, 255);
        bytes_put32(record + 16, 63);
        bytes_put32(record + 20, 512);
        need = 24;
    }
    uint32_t status = 0;
    // need doubles as the count in the status block, so both failures set it to 0: nothing was
    // copied. These failures still signal the event, unlike a bad handle.
    if (!out || out_length < need) {
        status = XSTATUS_BUFFER_TOO_SMALL;
        need = 0;
    } else if (!mem_buffer_ok(out, need, true)) {
        status = XSTATUS_INVALID_PARAMETER;
        need = 0;
    } else {
        memcpy(guest_ptr(out), record, need);
    }
    file_write_iosb(iosb, status, need);
    file_complete_io(h, event, frame, apc);
    return file_result(status);
}

uint64_t NtQueryInformationFile(gate_frame* frame, uint32_t* a) {
    uint32_t iosb = a[1], buffer = a[2], length = a[3], cls = a[4];
    krnl_handle* h = file_lookup(a[0]);
    if (!h) return file_fail(iosb, XSTATUS_INVALID_HANDLE);
    uint32_t need;
    // The fixed record size of each supported class. An unknown class ends in krnl_fatal, which
    // does not return, so need is set on every way past the switch.
    switch (cls) {
    case 4: need = 36; break;
    case 5: need = 24; break;
    case 14: need = 8; break;
    case 34: need = 56; break;
    default: krnl_fatal(frame, "NtQueryInformationFile class %u not implemented", cls);
    }
    if (length < need) return file_fail(iosb, XSTATUS_INFO_LENGTH_MISMATCH);
    if (!mem_buffer_ok(buffer, need, true)) return file_fail(iosb, XSTATUS_INVALID_PARAMETER);
    struct stat st;
    // Class 14 reports the handle's position and needs no host call; st stays unset for it and
    // must not be read there.
    if (cls != 14 && fstat(h->fd, &st) != 0) return file_fail(iosb, file_status_from_errno(errno));
    uint8_t out[56];
    // The whole record is copied to the guest, so bytes no field sets, such as 22 and 23 of class
    // 5, must be 0 rather than old stack content.
    memset(out, 0, sizeof out);
    if (cls == 4) {
        file_put_times(out, &st);
        bytes_put32(out + 32, file_attributes(&st));
    } else if (cls == 5) {
        bytes_put64(out + 0, file_allocation_size(&st));
        bytes_put64(out + 8, (uint64_t)st.st_size);
        // The link count is given as 1, and the delete-pending byte after it as 0, since
        // NtSetInformationFile deletes at once and leaves nothing pending.
        bytes_put32(out + 16, 1);
        out[20] = 0;
        out[21] = S_ISDIR(st.st_mode) ? 1 : 0;
    } else if (cls == 14) {
        bytes_put64(out, (uint64_t)__atomic_load_n(&h->position->offset, __ATOMIC_RELAXED));
    } else {
        file_fill_network_open(out, &st);
    }
    memcpy(guest_ptr(buffer), out, need);
    file_write_iosb(iosb, 0, need);
    return 0;
}

// Deletes what a host path names, never through a link.
static int file_delete_host(const char* host) {
    const char* leaf;
    int dirfd = file_host_parent(host, &leaf);
    if (dirfd < 0) return -1;
    // First tried as a file. Hosts refuse a folder here with EISDIR or EPERM, and the second
    // attempt then removes it as a folder, which works if it is empty.
    int r = unlinkat(dirfd, leaf, 0);
    if (r != 0 && (errno == EISDIR || errno == EPERM)) r = unlinkat(dirfd, leaf, AT_REMOVEDIR);
    // close may overwrite errno, and the caller builds the guest's status from it.
    int e = errno;
    close(dirfd);
    errno = e;
    return r;
}

uint64_t NtSetInformationFile(gate_frame* frame, uint32_t* a) {
    uint32_t iosb = a[1], buffer = a[2], length = a[3], cls = a[4];
    krnl_handle* h = file_lookup(a[0]);
    if (!h) return file_fail(iosb, XSTATUS_INVALID_HANDLE);
    // Taken before the length is checked, so each case tests length before it reads through the
    // pointer.
    const uint8_t* in = (const uint8_t*)guest_ptr(buffer);
    const int disc = h->read_only;
    uint32_t status = 0;
    switch (cls) {
    case 13:
        if (length < 1) {
            status = XSTATUS_INFO_LENGTH_MISMATCH;
        } else if (in[0]) {
            // A nonzero byte deletes the entry right away by its path, while this handle stays
            // open; a zero byte asks for nothing and succeeds.
            if (disc || !h->path) status = XSTATUS_ACCESS_DENIED;
            else if (file_delete_host(h->path) != 0) status = file_status_from_errno(errno);
        }
        break;
    // Accepted without effect: the times and attributes sent are not applied to the host file.
    case 4: break;
    case 14:
    case 19:
    case 20: {
        if (length < 8) {
            status = XSTATUS_INFO_LENGTH_MISMATCH;
            break;
        }
        uint32_t low;
        memcpy(&low, in, 4);
        if (cls == 14) {
            // Any position is accepted, on read-only files too. One past the end makes the next
            // plain read report end of file.
            __atomic_store_n(&h->position->offset, (int64_t)low, __ATOMIC_RELAXED);
        } else if (disc) {
            // Classes 19 and 20 share the resize. ftruncate cuts the file or extends it with
            // zeros, and the handle's position does not move.
            status = XSTATUS_ACCESS_DENIED;
        } else if (ftruncate(h->fd, (off_t)low) != 0) {
            status = file_status_from_errno(errno);
        }
        break;
    }
    default: krnl_fatal(frame, "NtSetInformationFile class %u not implemented", cls);
    }
    file_write_iosb(iosb, status, 0);
    return file_result(status);
}

uint64_t NtQueryFullAttributesFile(gate_frame*, uint32_t* a) {
    char nt[FILE_NT_PATH_MAX], host[FILE_HOST_PATH_MAX];
    file_mapped m;
    // Works from a name alone, with no handle. Unlike file_open, any trouble with the path gives
    // the one status, and m needs no release because it was not filled.
    if (file_nt_path(a[0], nt) != 0 || file_map(nt, host, sizeof host, &m) != 0)
        return file_result(XSTATUS_OBJECT_PATH_NOT_FOUND);
    struct stat st;
    // A link counts as not there, in line with the opens, which refuse links.
    int ok = m.parent >= 0 && fstatat(m.parent, m.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode);
    file_mapped_close(&m);
    if (!ok) return file_result(XSTATUS_OBJECT_NAME_NOT_FOUND);
    if (a[1]) file_fill_network_open((uint8_t*)guest_ptr(a[1]), &st);
    return 0;
}

// Sectors per allocation unit: from the FATX header of the partition image
// beside the path, else 32 (also for a header that says 0).
static uint32_t file_sectors_per_unit(const char* host) {
    char image[FILE_HOST_PATH_MAX + 8];
    // For a host path ending in "Partition1" this looks for "Partition1.img" in the same folder.
    // The 8 spare bytes hold the suffix and the terminator.
    snprintf(image, sizeof image, "%s.img", host);
    const char* leaf;
    int dirfd = file_host_parent(image, &leaf);
    if (dirfd < 0) return 32;
    int fd = openat(dirfd, leaf, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    close(dirfd);
    if (fd < 0) return 32;
    uint8_t header[12];
    int64_t n = host_fd_read_at(fd, header, sizeof header, 0);
    close(fd);
    // A file too short for the 12 header bytes is treated like one without the FATX mark.
    if (n != 12 || memcmp(header, "FATX", 4) != 0) return 32;
    uint32_t spu;
    memcpy(&spu, header + 8, 4);
    return spu ? spu : 32;
}

uint64_t NtQueryVolumeInformationFile(gate_frame* frame, uint32_t* a) {
    uint32_t iosb = a[1], buffer = a[2], length = a[3], cls = a[4];
    krnl_handle* h = file_lookup(a[0]);
    if (!h) return file_fail(iosb, XSTATUS_INVALID_HANDLE);
    if (cls != 3 && cls != 7) krnl_fatal(frame, "NtQueryVolumeInformationFile class %u not implemented", cls);
    uint32_t need = cls == 3 ? 24 : 32;
    if (length < need) return file_fail(iosb, XSTATUS_INFO_LENGTH_MISMATCH);
    if (!mem_buffer_ok(buffer, need, true)) return file_fail(iosb, XSTATUS_INVALID_PARAMETER);
    struct statvfs v;
    if (fstatvfs(h->fd, &v) != 0) return file_fail(iosb, file_status_from_errno(errno));
    uint64_t total = (uint64_t)v.f_blocks * v.f_frsize, avail = (uint64_t)v.f_bavail * v.f_frsize;
    // Counts units of 16384 bytes, that is 32 sectors of 512. From 2^41 bytes up the total is
    // fixed at 0x7FFFFFF, one less than 2^41 / 16384, so a large host disk does not give a larger
    // number.
    uint64_t total_units = total >= (1ULL << 41) ? 0x7FFFFFF : total / 16384;
    uint64_t free_units = avail / 16384;
    // Needed because of the cap above: the free space of a large disk could otherwise exceed its
    // reported total.
    if (free_units > total_units) free_units = total_units;
    uint32_t spu = file_sectors_per_unit(h->path ? h->path : "");
    // Converts to the unit size that is reported, so units times sectors still gives the same
    // space: 1000 units stay 1000 at 32 sectors and become 500 at 64.
    total_units = total_units * 32 / spu;
    free_units = free_units * 32 / spu;
    uint8_t out[32];
    if (cls == 3) {
        bytes_put64(out + 0, total_units);
        bytes_put64(out + 8, free_units);
        bytes_put32(out + 16, spu);
        bytes_put32(out + 20, 512);
    } else {
        bytes_put64(out + 0, total_units);
        bytes_put64(out + 8, free_units);
        // This class has separate counts for the space available to the caller and the space free
        // in all; both get the same value.
        bytes_put64(out + 16, free_units);
        bytes_put32(out + 24, spu);
        bytes_put32(out + 28, 512);
    }
    memcpy(guest_ptr(buffer), out, need);
    file_write_iosb(iosb, 0, need);
    return 0;
}

uint64_t NtQueryDirectoryFile(gate_frame* frame, uint32_t* a) {
    uint32_t event = a[1], apc = a[2], iosb = a[4], buffer = a[5], length = a[6], cls = a[7], mask = a[8],
             restart = a[9];
    krnl_handle* h = file_lookup(a[0]);
    if (!h) return file_fail(iosb, XSTATUS_INVALID_HANDLE);
    file_dir_state* ds = (file_dir_state*)h->dir_state;
    // Folders alone have a directory state, so a handle to an ordinary file is refused here.
    if (!ds) return file_fail(iosb, XSTATUS_INVALID_PARAMETER);
    if (cls != 1) krnl_fatal(frame, "NtQueryDirectoryFile class %u not implemented", cls);
    // 64 bytes is the fixed part of a record, before the name.
    if (length < 64) return file_fail(iosb, XSTATUS_INFO_LENGTH_MISMATCH);
    // The mask is taken on the first call or a restart and kept in the handle; a mask passed on
    // other calls is ignored. Just the low byte of restart counts, as it is a one-byte flag in a
    // dword slot.
    if (!ds->started || (restart & 0xFF)) {
        if (file_read_ansi(mask, ds->mask, 255) == -3) return file_fail(iosb, XSTATUS_INVALID_PARAMETER);
        // Names without a dot must be listed too, so this mask is treated as no mask.
        if (strcmp(ds->mask, "*.*") == 0) ds->mask[0] = 0;
        ds->started = 1;
        ds->next_index = 0;
        ds->returned_any = 0;
    }
    // Each call returns one entry and lists the folder anew. Opening "." gives a descriptor with
    // its own read offset, which a duplicate of h->fd would share with the handle.
    int fd = openat(h->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : 0;
    if (!d) {
        uint32_t status = file_status_from_errno(errno);
        // fdopendir takes over the descriptor when it succeeds and closedir closes it; it is
        // closed by hand only when fdopendir failed.
        if (fd >= 0) close(fd);
        return file_fail(iosb, status);
    }
    uint32_t status = 0, information = 0, position = 0;
    int found = 0;
    while (struct dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        if (ds->mask[0] && !file_wildcard_match(ds->mask, name)) continue;
        // Counts matching entries until the next one due. With next_index 2 the first two matches
        // are passed over and the third is returned, so progress relies on the host listing the
        // folder in the same order each time.
        if (position++ != ds->next_index) continue;
        struct stat st;
        if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
            // Moves the index along with position, so the next match is taken in this same pass:
            // if match 2 is a link, the index becomes 3 and match 3 is returned.
            ds->next_index++;
            continue;
        }
        uint8_t* out = (uint8_t*)guest_ptr(buffer);
        uint32_t name_length = (uint32_t)strlen(name), room = length - 64;
        uint32_t written = name_length < room ? name_length : room;
        if (!mem_buffer_ok(buffer, 64 + written, true)) {
            status = XSTATUS_INVALID_PARAMETER;   // the entry stays the next one
            found = 1;
            break;
        }
        bytes_put32(out + 0, 0);
        bytes_put32(out + 4, 0);
        file_put_times(out + 8, &st);
        bytes_put64(out + 40, (uint64_t)st.st_size);
        bytes_put64(out + 48, file_allocation_size(&st));
        bytes_put32(out + 56, file_attributes(&st));
        // The full length, even when the name is cut. With a 70-byte buffer and a 10-character
        // name, 6 characters are copied, this field says 10, the count is 70 and the status is
        // buffer overflow. The index still advances, so the cut entry is not offered again.
        bytes_put32(out + 60, name_length);
        memcpy(out + 64, name, written);
        ds->next_index++;
        ds->returned_any = 1;
        status = written < name_length ? XSTATUS_BUFFER_OVERFLOW : 0;
        information = 64 + written;
        if (log_verbose)
            log_printf("[file] query dir %s mask '%s' -> '%.*s'\n", ds->guest_path, ds->mask, (int)written, name);
        found = 1;
        break;
    }
    closedir(d);
    if (!found) {
        // An empty first search reports that no such file exists. Setting the flag makes later
        // calls report the end of the list instead.
        status = ds->returned_any ? XSTATUS_NO_MORE_FILES : XSTATUS_NO_SUCH_FILE;
        ds->returned_any = 1;
    }
    file_write_iosb(iosb, status, information);
    file_complete_io(h, event, frame, apc);
    return file_result(status);
}

uint64_t IoCreateSymbolicLink(gate_frame*, uint32_t* a) {
    char name[256], target[256];
    // A NUL inside either text, or either cut to fit, would make a link other
    // than the one asked for.
    if (file_read_ansi(a[0], name, 255) != 0 || file_read_ansi(a[1], target, 255) != 0 ||
        file_symlink_set(name, target) != 0)
        return file_result(XSTATUS_INVALID_PARAMETER);
    if (log_verbose) log_printf("[file] symlink '%s' -> '%s'\n", name, target);
    return 0;
}

// Succeeds whether or not a link was removed.
uint64_t IoDeleteSymbolicLink(gate_frame*, uint32_t* a) {
    char name[256];
    // A name with a NUL inside names no link (none can be made with one).
    if (file_read_ansi(a[0], name, 255) == 0) file_symlink_delete(name);
    return 0;
}

uint64_t NtOpenSymbolicLinkObject(gate_frame*, uint32_t* a) {
    char nt[FILE_NT_PATH_MAX];
    if (file_nt_path(a[1], nt) != 0) return file_result(XSTATUS_OBJECT_NAME_NOT_FOUND);
    const char* target = file_symlink_find(nt);
    if (!target) return file_result(XSTATUS_OBJECT_NAME_NOT_FOUND);
    // The handle keeps its own copy, so it goes on naming the target it was opened with if the
    // link is later changed or deleted.
    char* copy = strdup(target);
    uint32_t handle = copy ? krnl_handle_alloc(KRNL_OBJECT_SYMLINK, 0) : 0;
    if (!handle) {
        free(copy);
        return file_result(XSTATUS_INSUFFICIENT_RESOURCES);
    }
    // For this kind of handle path holds the link's target, not a host path; file_lookup rejects
    // the kind, so the file exports do not take it for one.
    krnl_handle_lookup(handle)->path = copy;
    guest_write32(a[0], handle);
    return 0;
}

uint64_t NtQuerySymbolicLinkObject(gate_frame*, uint32_t* a) {
    krnl_handle* h = krnl_handle_lookup(a[0]);
    if (!h || h->kind != KRNL_OBJECT_SYMLINK || !h->path) return file_result(XSTATUS_INVALID_HANDLE);
    uint32_t length = (uint32_t)strlen(h->path);
    // Written before the buffer tests, so a caller told that its buffer is too small knows the
    // size it needs.
    guest_write32(a[2], length);
    if (!mem_buffer_ok(a[1], 8, true)) return file_result(XSTATUS_INVALID_PARAMETER);
    uint8_t* s = (uint8_t*)guest_ptr(a[1]);
    uint16_t max;
    uint32_t text;
    memcpy(&max, s + 2, 2);
    memcpy(&text, s + 4, 4);
    if (length > max) return file_result(XSTATUS_BUFFER_TOO_SMALL);
    // The terminator is added only if it fits: a 10-character target with a maximum of 10 writes
    // 10 bytes, and with a maximum of 11 it writes 11.
    if (!mem_buffer_ok(text, length + (length < max), true)) return file_result(XSTATUS_INVALID_PARAMETER);
    memcpy(guest_ptr(text), h->path, length);
    if (length < max) ((char*)guest_ptr(text))[length] = 0;
    // Loses nothing: length was found to be at most max, itself a 16-bit value.
    uint16_t len16 = (uint16_t)length;
    memcpy(s, &len16, 2);
    return 0;
}

void file_register_exports(void) {
    static const struct {
        uint32_t ordinal;
        krnl_handler handler;
    } handlers[] = {
        {67, IoCreateSymbolicLink},
        {69, IoDeleteSymbolicLink},
        {190, NtCreateFile},
        {196, NtDeviceIoControlFile},
        {198, NtFlushBuffersFile},
        {200, NtFsControlFile},
        {202, NtOpenFile},
        {203, NtOpenSymbolicLinkObject},
        {207, NtQueryDirectoryFile},
        {210, NtQueryFullAttributesFile},
        {211, NtQueryInformationFile},
        {215, NtQuerySymbolicLinkObject},
        {218, NtQueryVolumeInformationFile},
        {219, NtReadFile},
        {226, NtSetInformationFile},
        {236, NtWriteFile},
    };
    // Puts each handler in the table krnl_dispatch reads. A function's use of a[] must match the
    // argument order of the ordinal it is listed under, and an ordinal left without a handler is a
    // fatal stop when the guest calls it.
    for (const auto& h : handlers) krnl_register_handler(h.ordinal, h.handler);
}
