// Kernel files: roots, symbolic links and the mapping of guest NT paths to
// host paths.
//
// Every host path is reached below the disc or hard-disk folder one component
// at a time with openat and O_NOFOLLOW: a guest path can name nothing outside
// the two folders, and no symbolic link inside them is followed.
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
#include "core/xstatus.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"

char file_disc_dir[FILE_ROOT_MAX];
char file_hdd_dir[FILE_ROOT_MAX];
file_symlink file_symlink_table[FILE_SYMLINK_MAX];
int file_symlink_count;

// ---- small text helpers (ASCII case only; the guest's paths are 8-bit) ----

static int file_lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

static int file_equal_ci(const char* a, const char* b) {
    while (*a && file_lower((unsigned char)*a) == file_lower((unsigned char)*b)) a++, b++;
    return *a == 0 && *b == 0;
}

// Length of prefix when s starts with it (ignoring case), else 0.
static size_t file_prefix_ci(const char* s, const char* prefix) {
    size_t n = 0;
    while (prefix[n]) {
        if (file_lower((unsigned char)s[n]) != file_lower((unsigned char)prefix[n])) return 0;
        n++;
    }
    return n;
}

static void file_copy_cut(char* out, size_t size, const char* text) {
    size_t n = strlen(text);
    if (n >= size) n = size - 1;
    memcpy(out, text, n);
    out[n] = 0;
}

int file_wildcard_match(const char* mask, const char* name) {
    // Greedy with one backtrack point: the last '*' seen.
    const char* star = 0;
    const char* resume = 0;
    while (*name) {
        if (*mask == '*') {
            star = mask++;
            resume = name;
        } else if (*mask == '?' || (*mask && file_lower((unsigned char)*mask) == file_lower((unsigned char)*name))) {
            mask++, name++;
        } else if (star) {
            mask = star + 1;
            name = ++resume;
        } else {
            return 0;
        }
    }
    while (*mask == '*') mask++;
    return *mask == 0;
}

uint32_t file_status_from_errno(int error) {
    switch (error) {
    case EPERM:
    case EACCES:
    case EROFS: return XSTATUS_ACCESS_DENIED;
    case ENOENT: return XSTATUS_OBJECT_NAME_NOT_FOUND;
    case EEXIST: return XSTATUS_OBJECT_NAME_COLLISION;
    case ENOTDIR: return XSTATUS_OBJECT_PATH_NOT_FOUND;
    case EISDIR: return XSTATUS_FILE_IS_A_DIRECTORY;
    default: return XSTATUS_UNSUCCESSFUL;
    }
}

// ---- roots and symbolic links ----

static void file_set_root(char* out, const char* dir) {
    file_copy_cut(out, FILE_ROOT_MAX, dir ? dir : "");
    size_t n = strlen(out);
    while (n > 1 && out[n - 1] == '/') out[--n] = 0;
}

void file_set_roots(const char* disc, const char* hdd) {
    file_set_root(file_disc_dir, disc);
    file_set_root(file_hdd_dir, hdd);
    host_mkdir(file_hdd_dir);
    file_symlink_set("\\??\\D:", "\\Device\\CdRom0");
}

// Whether a stored link is the one name gives: a link keeps its name cut to
// 127 characters, so a longer name is compared as cut.
static int file_link_is(const file_symlink* link, const char* name) {
    size_t i = 0;
    for (; i < sizeof link->name - 1 && name[i]; i++)
        if (file_lower((unsigned char)link->name[i]) != file_lower((unsigned char)name[i])) return 0;
    return link->name[i] == 0;
}

void file_symlink_set(const char* name, const char* target) {
    for (int i = 0; i < file_symlink_count; i++) {
        if (file_link_is(&file_symlink_table[i], name)) {
            file_copy_cut(file_symlink_table[i].target, sizeof file_symlink_table[i].target, target);
            return;
        }
    }
    if (file_symlink_count >= FILE_SYMLINK_MAX) return;
    file_symlink* l = &file_symlink_table[file_symlink_count++];
    file_copy_cut(l->name, sizeof l->name, name);
    file_copy_cut(l->target, sizeof l->target, target);
}

void file_symlink_delete(const char* name) {
    for (int i = 0; i < file_symlink_count;) {
        if (file_link_is(&file_symlink_table[i], name)) {
            file_symlink_table[i] = file_symlink_table[--file_symlink_count];
        } else {
            i++;
        }
    }
}

const char* file_symlink_find(const char* name) {
    for (int i = 0; i < file_symlink_count; i++)
        if (file_link_is(&file_symlink_table[i], name)) return file_symlink_table[i].target;
    return 0;
}

// One round of link substitution: the longest link name that prefixes the
// path up to a backslash or the end. 1 replaced, 0 none, -1 no room.
static int file_apply_link(char* path, size_t size) {
    int best = -1;
    size_t best_len = 0;
    for (int i = 0; i < file_symlink_count; i++) {
        size_t n = file_prefix_ci(path, file_symlink_table[i].name);
        if (n == 0 || (path[n] != 0 && path[n] != '\\')) continue;
        if (n > best_len) best = i, best_len = n;
    }
    if (best < 0) return 0;
    const char* target = file_symlink_table[best].target;
    size_t tlen = strlen(target), rest = strlen(path + best_len);
    if (tlen + rest >= size) return -1;
    memmove(path + tlen, path + best_len, rest + 1);
    memcpy(path, target, tlen);
    return 1;
}

// ---- the host walk ----

static const char file_dot[] = ".";

static int file_open_root(const char* dir) {
    if (!dir[0]) {
        errno = ENOENT;
        return -1;
    }
    return open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The folder below dirfd named name, never through a symbolic link.
static int file_open_subdir(int dirfd, const char* name) {
    return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Spellings found by listing, so that a title whose spelling differs from the
// host's does not list the same folders on every open. A remembered name is
// used only while it still exists in that folder (it then still equals the
// component ignoring case); otherwise the folder is listed again.
struct file_spelling {
    dev_t dev;
    ino_t ino;
    char lower[256];
    char name[256];
};
enum { FILE_SPELLING_SLOTS = 256 };
static file_spelling file_spelling_cache[FILE_SPELLING_SLOTS];
static pthread_mutex_t file_spelling_lock = PTHREAD_MUTEX_INITIALIZER;

static uint32_t file_spelling_slot(const struct stat* folder, const char* lower) {
    uint32_t h = 2166136261u ^ (uint32_t)folder->st_ino ^ ((uint32_t)folder->st_dev << 16);
    for (const char* p = lower; *p; p++) h = (h ^ (uint8_t)*p) * 16777619u;
    return h % FILE_SPELLING_SLOTS;
}

static int file_spelling_get(const struct stat* folder, const char* lower, char name[256]) {
    file_spelling* e = &file_spelling_cache[file_spelling_slot(folder, lower)];
    pthread_mutex_lock(&file_spelling_lock);
    int hit = e->name[0] && e->dev == folder->st_dev && e->ino == folder->st_ino && strcmp(e->lower, lower) == 0;
    if (hit) memcpy(name, e->name, 256);
    pthread_mutex_unlock(&file_spelling_lock);
    return hit;
}

static void file_spelling_put(const struct stat* folder, const char* lower, const char* name) {
    file_spelling* e = &file_spelling_cache[file_spelling_slot(folder, lower)];
    pthread_mutex_lock(&file_spelling_lock);
    e->dev = folder->st_dev;
    e->ino = folder->st_ino;
    file_copy_cut(e->lower, sizeof e->lower, lower);
    file_copy_cut(e->name, sizeof e->name, name);
    pthread_mutex_unlock(&file_spelling_lock);
}

// The spelling of a component in a folder: the exact name first, else the
// first entry equal to it ignoring ASCII case. 1 when found (name and st
// filled, st without following a link), 0 when not.
static int file_find_entry(int dirfd, const char* component, char name[256], struct stat* st) {
    if (fstatat(dirfd, component, st, AT_SYMLINK_NOFOLLOW) == 0) {
        file_copy_cut(name, 256, component);
        return 1;
    }
    char lower[256];
    size_t n = 0;
    for (; component[n] && n < 255; n++) lower[n] = (char)file_lower((unsigned char)component[n]);
    lower[n] = 0;
    struct stat folder;
    int have_folder = fstat(dirfd, &folder) == 0;
    if (have_folder && file_spelling_get(&folder, lower, name) &&
        fstatat(dirfd, name, st, AT_SYMLINK_NOFOLLOW) == 0)
        return 1;
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return 0;
    }
    int found = 0;
    while (struct dirent* e = readdir(d)) {
        if (file_equal_ci(e->d_name, component)) {
            file_copy_cut(name, 256, e->d_name);
            found = 1;
            break;
        }
    }
    closedir(d);
    if (found && fstatat(dirfd, name, st, AT_SYMLINK_NOFOLLOW) != 0) memset(st, 0, sizeof *st);
    if (found && have_folder) file_spelling_put(&folder, lower, name);
    return found;
}

// What a mapped guest path leads to on the host.
struct file_mapped {
    int parent;         // folder holding the last component, or -1
    int parent_errno;   // why there is none
    const char* leaf;   // last component (into the host path), "." for a root itself
    int read_only;
};

static void file_mapped_close(file_mapped* m) {
    if (m->parent >= 0) close(m->parent);
    m->parent = -1;
}

struct file_component {
    const char* text;
    size_t length;
};

enum { FILE_DEPTH_MAX = 128 };

// Splits the rest of a guest path into components: backslashes separate,
// "." is dropped; "..", a '/' inside a component or one longer than 255
// characters make the path unusable. Returns the count or -1.
static int file_split_components(const char* rest, file_component* out) {
    int count = 0;
    const char* p = rest;
    for (;;) {
        while (*p == '\\') p++;
        if (!*p) return count;
        const char* start = p;
        while (*p && *p != '\\') {
            if (*p == '/') return -1;
            p++;
        }
        size_t n = (size_t)(p - start);
        if (n > 255) return -1;
        if (n == 1 && start[0] == '.') continue;
        if (n == 2 && start[0] == '.' && start[1] == '.') return -1;
        if (count == FILE_DEPTH_MAX) return -1;
        out[count].text = start;
        out[count].length = n;
        count++;
    }
}

// Appends the components below folder dirfd (owned; may be -1 with errno
// meaning why) to host, which holds len characters.
static int file_walk(int dirfd, int dir_errno, const char* rest, char* host, size_t size, size_t len,
                     file_mapped* m) {
    file_component parts[FILE_DEPTH_MAX];
    int count = file_split_components(rest, parts);
    if (count < 0) {
        if (dirfd >= 0) close(dirfd);
        return -1;
    }
    m->parent = dirfd;
    m->parent_errno = dir_errno;
    m->leaf = file_dot;
    int cur = dirfd, cur_errno = dir_errno;
    for (int i = 0; i < count; i++) {
        char component[256], name[256];
        memcpy(component, parts[i].text, parts[i].length);
        component[parts[i].length] = 0;
        struct stat st;
        int found = cur >= 0 && file_find_entry(cur, component, name, &st);
        if (!found) {
            memcpy(name, component, parts[i].length + 1);
        } else if (S_ISLNK(st.st_mode)) {
            if (cur >= 0) close(cur);
            m->parent = -1;
            return -1;
        }
        size_t n = strlen(name);
        if (len + 1 + n >= size) {
            if (cur >= 0) close(cur);
            m->parent = -1;
            return -1;
        }
        host[len] = '/';
        memcpy(host + len + 1, name, n + 1);
        m->parent = cur;
        m->parent_errno = cur_errno;
        m->leaf = host + len + 1;
        len += 1 + n;
        if (i + 1 == count) break;
        // Descend for the next component.
        int next = -1, next_errno = cur_errno;
        if (cur >= 0) {
            if (!found) {
                next_errno = ENOENT;
            } else if (!S_ISDIR(st.st_mode)) {
                next_errno = ENOTDIR;
            } else {
                next = file_open_subdir(cur, name);
                if (next < 0) next_errno = errno;
            }
            close(cur);
        }
        cur = next, cur_errno = next_errno;
    }
    return 0;
}

// What stands at leaf in the hard-disk folder: 1 an entry that is no
// symbolic link, 0 nothing, -1 a symbolic link (never followed).
static int file_hdd_entry(int hddfd, const char* leaf) {
    struct stat st;
    if (fstatat(hddfd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return S_ISLNK(st.st_mode) ? -1 : 1;
}

// The raw partition image below the hard-disk folder, created sparse when
// missing. hddfd is owned.
static int file_map_partition_image(int hddfd, int number, char* host, size_t size, file_mapped* m) {
    if (hddfd < 0) return -1;
    int n = snprintf(host, size, "%s/partition%d.img", file_hdd_dir, number);
    if (n < 0 || (size_t)n >= size) {
        close(hddfd);
        return -1;
    }
    const char* leaf = strrchr(host, '/') + 1;
    int entry = file_hdd_entry(hddfd, leaf);
    if (entry < 0) {
        close(hddfd);
        return -1;
    }
    if (entry == 0) {
        int fd = openat(hddfd, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            close(hddfd);
            return -1;
        }
        off_t want = number == 0 ? 0x80000 : 0x2EE00000;
        int ok = ftruncate(fd, want) == 0;
        close(fd);
        if (!ok) {
            unlinkat(hddfd, leaf, 0);
            close(hddfd);
            return -1;
        }
    }
    m->parent = hddfd;
    m->parent_errno = 0;
    m->leaf = leaf;
    return 0;
}

// Maps a guest path; on success m->parent is open (or -1) and must be closed.
static int file_map(const char* guest, char* host, size_t size, file_mapped* m) {
    m->parent = -1;
    m->parent_errno = ENOENT;
    m->leaf = file_dot;
    m->read_only = 0;
    char path[1024];
    if (strlen(guest) >= sizeof path) return -1;
    strcpy(path, guest);
    for (int round = 0; round < 4; round++) {
        int r = file_apply_link(path, sizeof path);
        if (r < 0) return -1;
        if (r == 0) break;
    }
    size_t n = file_prefix_ci(path, "\\Device\\CdRom0");
    if (n && (path[n] == 0 || path[n] == '\\')) {
        size_t len = strlen(file_disc_dir);
        if (len + 1 > size) return -1;
        memcpy(host, file_disc_dir, len + 1);
        m->read_only = 1;
        int fd = file_open_root(file_disc_dir);
        return file_walk(fd, fd < 0 ? errno : 0, path + n, host, size, len, m);
    }
    n = file_prefix_ci(path, "\\Device\\Harddisk0\\Partition");
    if (!n) return -1;
    const char* p = path + n;
    int digits = 0, number = 0;
    while (p[digits] >= '0' && p[digits] <= '9' && digits < 3) number = number * 10 + (p[digits] - '0'), digits++;
    if (digits == 0 || number > FILE_PARTITION_MAX) return -1;
    p += digits;
    if (*p != 0 && *p != '\\') return -1;
    int hddfd = file_open_root(file_hdd_dir);
    if (*p == 0) return file_map_partition_image(hddfd, number, host, size, m);
    int len = snprintf(host, size, "%s/partition%d", file_hdd_dir, number);
    if (len < 0 || (size_t)len >= size) {
        if (hddfd >= 0) close(hddfd);
        return -1;
    }
    int dirfd = -1, dir_errno = hddfd < 0 ? errno : 0;
    if (hddfd >= 0) {
        const char* leaf = strrchr(host, '/') + 1;
        int entry = file_hdd_entry(hddfd, leaf);
        if (entry < 0) {
            close(hddfd);
            return -1;
        }
        if (entry == 0) mkdirat(hddfd, leaf, 0777);
        dirfd = file_open_subdir(hddfd, leaf);
        if (dirfd < 0) dir_errno = errno;
        close(hddfd);
    }
    return file_walk(dirfd, dir_errno, p, host, size, (size_t)len, m);
}

int file_guest_to_host_path(const char* guest, char* host, size_t size, int* read_only_out) {
    file_mapped m;
    if (file_map(guest, host, size, &m) != 0) return -1;
    file_mapped_close(&m);
    if (read_only_out) *read_only_out = m.read_only;
    return 0;
}

// Length of the root that host lies in (the longer one when both match), or 0.
static size_t file_root_of(const char* host, const char** root) {
    size_t best = 0;
    const char* roots[2] = {file_disc_dir, file_hdd_dir};
    for (int i = 0; i < 2; i++) {
        size_t n = strlen(roots[i]);
        if (n == 0 || strncmp(host, roots[i], n) != 0) continue;
        if (host[n] != 0 && host[n] != '/' && !(n == 1 && roots[i][0] == '/')) continue;
        if (n > best) best = n, *root = roots[i];
    }
    return best;
}

int file_host_is_disc(const char* host) {
    const char* root = 0;
    return file_root_of(host, &root) && root == file_disc_dir;
}

int file_host_parent(const char* host, const char** leaf) {
    const char* root = 0;
    size_t n = file_root_of(host, &root);
    if (!n) {
        errno = EACCES;
        return -1;
    }
    int cur = file_open_root(root);
    *leaf = file_dot;
    if (cur < 0) return -1;
    const char* p = host + n;
    for (;;) {
        while (*p == '/') p++;
        if (!*p) return cur;
        const char* start = p;
        while (*p && *p != '/') p++;
        size_t len = (size_t)(p - start);
        while (*p == '/') p++;
        if ((len == 2 && start[0] == '.' && start[1] == '.') || len > 255) {
            close(cur);
            errno = EACCES;
            return -1;
        }
        if (!*p) {
            *leaf = start;  // the last component ends the string
            return cur;
        }
        char name[256];
        memcpy(name, start, len);
        name[len] = 0;
        int next = file_open_subdir(cur, name);
        int e = errno;
        close(cur);
        if (next < 0) {
            errno = e;
            return -1;
        }
        cur = next;
    }
}

int file_read_at_callback(void* user, uint32_t offset_low, uint32_t offset_high, void* buffer, uint32_t size) {
    int fd = *(const int*)user;
    int64_t offset = (int64_t)(((uint64_t)offset_high << 32) | offset_low);
    return (int)host_fd_read_at(fd, buffer, size, offset);
}

// ---- the NT file exports ----

file_textfix_fn file_textfix_hook;

static inline void* file_guest(uint32_t address) { return (void*)(uintptr_t)address; }

static inline uint64_t file_result(uint32_t status) { return status; }

static void file_write_iosb(uint32_t iosb, uint32_t status, uint32_t information) {
    if (!iosb) return;
    uint32_t* p = (uint32_t*)file_guest(iosb);
    p[0] = status;
    p[1] = information;
}

static void file_put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
static void file_put64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }

static uint64_t file_nt_time(time_t seconds) {
    return (uint64_t)((int64_t)seconds * 10000000 + 116444736000000000LL);
}

static uint32_t file_attributes(const struct stat* st) { return S_ISDIR(st->st_mode) ? 16 : 128; }

static uint64_t file_allocation_size(const struct stat* st) {
    return ((uint64_t)st->st_size + 4095) & ~(uint64_t)4095;
}

// The 56 bytes of network-open information (class 34).
static void file_fill_network_open(uint8_t* out, const struct stat* st) {
    file_put64(out + 0, file_nt_time(st->st_ctime));
    file_put64(out + 8, file_nt_time(st->st_atime));
    file_put64(out + 16, file_nt_time(st->st_mtime));
    file_put64(out + 24, file_nt_time(st->st_mtime));
    file_put64(out + 32, file_allocation_size(st));
    file_put64(out + 40, (uint64_t)st->st_size);
    file_put32(out + 48, file_attributes(st));
    file_put32(out + 52, 0);
}

// A guest ANSI_STRING's text, cut at max characters. 0; -1 without text;
// -2 when a NUL lies inside the counted text (the text is cut there).
static int file_read_ansi(uint32_t address, char* out, size_t max) {
    out[0] = 0;
    if (!address) return -1;
    const uint8_t* s = (const uint8_t*)file_guest(address);
    uint16_t length;
    uint32_t buffer;
    memcpy(&length, s, 2);
    memcpy(&buffer, s + 4, 4);
    size_t n = length < max ? length : max;
    if (n && !buffer) return -1;
    if (n) memcpy(out, file_guest(buffer), n);
    out[n] = 0;
    return memchr(out, 0, n) ? -2 : 0;
}

int file_nt_path(uint32_t object_attributes, char out[FILE_NT_PATH_MAX]) {
    out[0] = 0;
    if (!object_attributes) return -1;
    const uint32_t* oa = (const uint32_t*)file_guest(object_attributes);
    uint32_t root = oa[0], name_address = oa[1];
    char name[512];
    size_t n = 0;
    name[0] = 0;
    if (name_address) {
        const uint8_t* s = (const uint8_t*)file_guest(name_address);
        uint16_t length;
        uint32_t buffer;
        memcpy(&length, s, 2);
        memcpy(&buffer, s + 4, 4);
        n = length < 511 ? length : 511;
        if (n && !buffer) return -1;
        if (n) memcpy(name, file_guest(buffer), n);
        name[n] = 0;
        // A NUL inside the counted name would silently shorten the path.
        if (memchr(name, 0, n)) return -2;
    }
    int len;
    if (root == 0) {
        len = snprintf(out, FILE_NT_PATH_MAX, "%s", name);
    } else if (root == 0xFFFFFFFD) {
        len = snprintf(out, FILE_NT_PATH_MAX, "\\??\\%s", name);
    } else {
        krnl_handle* h = krnl_handle_lookup(root);
        if (!h || h->kind != KRNL_OBJECT_FILE || !h->dir_state) {
            krnl_trace_printf("[file] '%s' relative to handle %x, which is not an open directory\n", name, root);
            return -1;
        }
        len = snprintf(out, FILE_NT_PATH_MAX, "%s\\%s", ((file_dir_state*)h->dir_state)->guest_path, name);
    }
    if (len < 0 || len >= FILE_NT_PATH_MAX) {
        out[FILE_NT_PATH_MAX - 1] = 0;
        return -2;
    }
    return 0;
}

void file_complete_io(krnl_handle* entry, uint32_t event, gate_frame* frame, uint32_t apc_routine) {
    (void)entry;
    if (apc_routine) krnl_fatal(frame, "asynchronous I/O with an APC completion routine is not supported");
    if (event) {
        krnl_handle* e = krnl_handle_lookup(event);
        if (e && e->object) krnl_object_set_signal(e->object, 1);
    }
}

static krnl_handle* file_lookup(uint32_t handle) {
    krnl_handle* h = krnl_handle_lookup(handle);
    return h && h->kind == KRNL_OBJECT_FILE ? h : 0;
}

static uint32_t file_fail(uint32_t iosb, uint32_t status) {
    file_write_iosb(iosb, status, 0);
    return status;
}

// The common open of NtCreateFile and NtOpenFile.
static uint32_t file_open(uint32_t handle_out, uint32_t object_attributes, uint32_t iosb, uint32_t disposition,
                          uint32_t options) {
    char nt[FILE_NT_PATH_MAX];
    int r = file_nt_path(object_attributes, nt);
    if (r == -1) return file_fail(iosb, XSTATUS_INVALID_HANDLE);
    char host[FILE_HOST_PATH_MAX];
    file_mapped m;
    if (r != 0 || file_map(nt, host, sizeof host, &m) != 0) {
        log_printf("[file] unmapped path '%s'\n", nt);
        return file_fail(iosb, XSTATUS_OBJECT_PATH_NOT_FOUND);
    }
    // The disc stays read-only also when the hard-disk folder holds it.
    if (file_host_is_disc(host)) m.read_only = 1;
    if (disposition > 5) {
        file_mapped_close(&m);
        return file_fail(iosb, XSTATUS_INVALID_PARAMETER);
    }
    const int want_dir = (options & 1) != 0, want_file = (options & 0x40) != 0;
    struct stat st;
    int exists = m.parent >= 0 && fstatat(m.parent, m.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
    int error = m.parent >= 0 ? ENOENT : m.parent_errno;
    int fd = -1, is_dir = 0;
    uint32_t information = 0, status = 0;
    const int nofollow = O_NOFOLLOW | O_CLOEXEC;
    if (!exists) {
        if (disposition == 1 || disposition == 4) {
            log_printf("[file] not found '%s' -> %s\n", nt, host);
            status = XSTATUS_OBJECT_NAME_NOT_FOUND;
        } else if (want_dir) {
            if (m.read_only || m.parent < 0) {
                status = file_status_from_errno(error);
            } else if (mkdirat(m.parent, m.leaf, 0777) != 0) {
                status = file_status_from_errno(errno);
            } else {
                fd = openat(m.parent, m.leaf, O_RDONLY | O_DIRECTORY | nofollow);
                if (fd < 0) status = file_status_from_errno(errno);
                is_dir = 1, information = 2;
            }
        } else if (m.read_only) {
            status = disposition == 3 ? file_status_from_errno(error) : XSTATUS_ACCESS_DENIED;
        } else if (m.parent < 0) {
            status = file_status_from_errno(error);
        } else {
            int flags = O_RDWR | O_CREAT | nofollow;
            if (disposition == 0 || disposition == 5) flags |= O_TRUNC;
            fd = openat(m.parent, m.leaf, flags, 0644);
            if (fd < 0) status = file_status_from_errno(errno);
            information = 2;
        }
    } else if (disposition == 2) {
        status = XSTATUS_OBJECT_NAME_COLLISION;
    } else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        // A FIFO would block the guest thread in open; devices and links are
        // nothing a title may reach either.
        status = XSTATUS_ACCESS_DENIED;
    } else if (S_ISDIR(st.st_mode) && want_file) {
        status = XSTATUS_FILE_IS_A_DIRECTORY;
    } else if (!S_ISDIR(st.st_mode) && want_dir) {
        status = XSTATUS_NOT_A_DIRECTORY;
    } else if (S_ISDIR(st.st_mode)) {
        fd = openat(m.parent, m.leaf, O_RDONLY | O_DIRECTORY | nofollow);
        if (fd < 0) status = file_status_from_errno(errno);
        is_dir = 1, information = 1;
    } else if (m.read_only) {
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
        if (disposition == 0 || disposition == 4 || disposition == 5) flags |= O_TRUNC, information = 3;
        else if (disposition == 3) flags |= O_CREAT;
        fd = openat(m.parent, m.leaf, flags, 0644);
        if (fd < 0) status = file_status_from_errno(errno);
    }
    file_mapped_close(&m);
    if (status != 0) return file_fail(iosb, status);

    file_dir_state* ds = 0;
    if (is_dir) {
        ds = (file_dir_state*)calloc(1, sizeof *ds);
        if (ds) file_copy_cut(ds->guest_path, sizeof ds->guest_path, nt);
    }
    char* path_copy = strdup(host);
    uint32_t handle = (is_dir && !ds) || !path_copy ? 0 : krnl_handle_alloc(KRNL_OBJECT_FILE, 0);
    if (!handle) {
        // The table is full: nothing of this open may stay behind.
        close(fd);
        free(ds);
        free(path_copy);
        return file_fail(iosb, XSTATUS_INSUFFICIENT_RESOURCES);
    }
    krnl_handle* h = krnl_handle_lookup(handle);
    h->fd = fd;
    h->path = path_copy;
    h->dir_state = ds;
    if (handle_out) *(uint32_t*)file_guest(handle_out) = handle;
    file_write_iosb(iosb, 0, information);
    if (log_verbose) log_printf("[file] open '%s' -> %s (h=%x)\n", nt, host, handle);
    return 0;
}

uint64_t NtCreateFile(gate_frame*, uint32_t* a) {
    return file_result(file_open(a[0], a[2], a[3], a[7], a[8]));
}

uint64_t NtOpenFile(gate_frame*, uint32_t* a) {
    return file_result(file_open(a[0], a[2], a[3], 1, a[5]));
}

uint64_t NtReadFile(gate_frame* frame, uint32_t* a) {
    uint32_t event = a[1], apc = a[2], iosb = a[4], buffer = a[5], length = a[6], offset_ptr = a[7];
    krnl_handle* h = file_lookup(a[0]);
    if (!h) return file_fail(iosb, XSTATUS_INVALID_HANDLE);
    void* dst = file_guest(buffer);
    int64_t offset, n;
    if (offset_ptr) {
        memcpy(&offset, file_guest(offset_ptr), 8);
        n = host_fd_read_at(h->fd, dst, length, offset);
    } else {
        offset = lseek(h->fd, 0, SEEK_CUR);
        do n = read(h->fd, dst, length);
        while (n < 0 && errno == EINTR);
    }
    uint32_t status;
    if (n < 0) {
        status = file_status_from_errno(errno);
        n = 0;
    } else {
        if (n > 0 && file_textfix_hook && h->path && offset >= 0)
            file_textfix_hook(h->path, (uint64_t)offset, dst, (uint32_t)n, file_read_at_callback, &h->fd);
        if (offset_ptr || file_textfix_hook) lseek(h->fd, offset + n, SEEK_SET);
        status = n > 0 || length == 0 ? 0 : XSTATUS_END_OF_FILE;
    }
    file_write_iosb(iosb, status, (uint32_t)n);
    file_complete_io(h, event, frame, apc);
    return file_result(status);
}

uint64_t NtWriteFile(gate_frame* frame, uint32_t* a) {
    uint32_t event = a[1], apc = a[2], iosb = a[4], buffer = a[5], length = a[6], offset_ptr = a[7];
    krnl_handle* h = file_lookup(a[0]);
    if (!h) return file_fail(iosb, XSTATUS_INVALID_HANDLE);
    const void* src = file_guest(buffer);
    int64_t n;
    uint32_t status = 0;
    if (h->path && file_host_is_disc(h->path)) {
        n = -1;
        status = XSTATUS_ACCESS_DENIED;
    } else if (offset_ptr) {
        int64_t offset;
        memcpy(&offset, file_guest(offset_ptr), 8);
        n = host_fd_write_at(h->fd, src, length, offset);
        if (n >= 0) lseek(h->fd, offset + n, SEEK_SET);
    } else {
        n = 0;
        while ((uint32_t)n < length) {
            ssize_t w = write(h->fd, (const char*)src + n, length - (uint32_t)n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (n == 0) n = -1;
                break;
            }
            n += w;
        }
    }
    if (n < 0) {
        if (!status) status = file_status_from_errno(errno);
        n = 0;
    }
    file_write_iosb(iosb, status, (uint32_t)n);
    file_complete_io(h, event, frame, apc);
    return file_result(status);
}

uint64_t NtFlushBuffersFile(gate_frame*, uint32_t* a) {
    file_write_iosb(a[1], 0, 0);
    return 0;
}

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
    uint64_t size = fstat(h->fd, &st) == 0 ? (uint64_t)st.st_size : 0;
    uint8_t record[32];
    memset(record, 0, sizeof record);
    uint32_t need;
    if (code == 0x74004) {
        file_put64(record + 8, size);
        record[24] = 0x0B;  // partition type
        record[26] = 1;     // recognised
        need = 32;
    } else {
        file_put64(record + 0, size / 8225280);
        file_put32(record + 8, 12);
        file_put32(record + 12, 255);
        file_put32(record + 16, 63);
        file_put32(record + 20, 512);
        need = 24;
    }
    uint32_t status = 0;
    if (!out || out_length < need) {
        status = XSTATUS_BUFFER_TOO_SMALL;
        need = 0;
    } else {
        memcpy(file_guest(out), record, need);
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
    switch (cls) {
    case 4: need = 36; break;
    case 5: need = 24; break;
    case 14: need = 8; break;
    case 34: need = 56; break;
    default: krnl_fatal(frame, "NtQueryInformationFile class %u not implemented", cls);
    }
    if (length < need) return file_fail(iosb, XSTATUS_INFO_LENGTH_MISMATCH);
    struct stat st;
    if (cls != 14 && fstat(h->fd, &st) != 0) return file_fail(iosb, file_status_from_errno(errno));
    uint8_t out[56];
    memset(out, 0, sizeof out);
    if (cls == 4) {
        file_put64(out + 0, file_nt_time(st.st_ctime));
        file_put64(out + 8, file_nt_time(st.st_atime));
        file_put64(out + 16, file_nt_time(st.st_mtime));
        file_put64(out + 24, file_nt_time(st.st_mtime));
        file_put32(out + 32, file_attributes(&st));
    } else if (cls == 5) {
        file_put64(out + 0, file_allocation_size(&st));
        file_put64(out + 8, (uint64_t)st.st_size);
        file_put32(out + 16, 1);
        out[20] = 0;
        out[21] = S_ISDIR(st.st_mode) ? 1 : 0;
    } else if (cls == 14) {
        off_t pos = lseek(h->fd, 0, SEEK_CUR);
        if (pos < 0) return file_fail(iosb, file_status_from_errno(errno));
        file_put64(out, (uint64_t)pos);
    } else {
        file_fill_network_open(out, &st);
    }
    memcpy(file_guest(buffer), out, need);
    file_write_iosb(iosb, 0, need);
    return 0;
}

// Deletes what a host path names, never through a link.
static int file_delete_host(const char* host) {
    const char* leaf;
    int dirfd = file_host_parent(host, &leaf);
    if (dirfd < 0) return -1;
    int r = unlinkat(dirfd, leaf, 0);
    if (r != 0 && (errno == EISDIR || errno == EPERM)) r = unlinkat(dirfd, leaf, AT_REMOVEDIR);
    int e = errno;
    close(dirfd);
    errno = e;
    return r;
}

uint64_t NtSetInformationFile(gate_frame* frame, uint32_t* a) {
    uint32_t iosb = a[1], buffer = a[2], length = a[3], cls = a[4];
    krnl_handle* h = file_lookup(a[0]);
    if (!h) return file_fail(iosb, XSTATUS_INVALID_HANDLE);
    const uint8_t* in = (const uint8_t*)file_guest(buffer);
    const int disc = h->path && file_host_is_disc(h->path);
    uint32_t status = 0;
    switch (cls) {
    case 13:
        if (length < 1) {
            status = XSTATUS_INFO_LENGTH_MISMATCH;
        } else if (in[0]) {
            if (disc || !h->path) status = XSTATUS_ACCESS_DENIED;
            else if (file_delete_host(h->path) != 0) status = file_status_from_errno(errno);
        }
        break;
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
            if (lseek(h->fd, (off_t)low, SEEK_SET) < 0) status = file_status_from_errno(errno);
        } else if (disc) {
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
    if (file_nt_path(a[0], nt) != 0 || file_map(nt, host, sizeof host, &m) != 0)
        return file_result(XSTATUS_OBJECT_PATH_NOT_FOUND);
    struct stat st;
    int ok = m.parent >= 0 && fstatat(m.parent, m.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode);
    file_mapped_close(&m);
    if (!ok) return file_result(XSTATUS_OBJECT_NAME_NOT_FOUND);
    if (a[1]) file_fill_network_open((uint8_t*)file_guest(a[1]), &st);
    return 0;
}

// Sectors per allocation unit: from the FATX header of the partition image
// beside the path, else 32 (also for a header that says 0).
static uint32_t file_sectors_per_unit(const char* host) {
    char image[FILE_HOST_PATH_MAX + 8];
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
    struct statvfs v;
    if (fstatvfs(h->fd, &v) != 0) return file_fail(iosb, file_status_from_errno(errno));
    uint64_t total = (uint64_t)v.f_blocks * v.f_frsize, avail = (uint64_t)v.f_bavail * v.f_frsize;
    uint64_t total_units = total >= (1ULL << 41) ? 0x7FFFFFF : total / 16384;
    uint64_t free_units = avail / 16384;
    if (free_units > total_units) free_units = total_units;
    uint32_t spu = file_sectors_per_unit(h->path ? h->path : "");
    total_units = total_units * 32 / spu;
    free_units = free_units * 32 / spu;
    uint8_t out[32];
    if (cls == 3) {
        file_put64(out + 0, total_units);
        file_put64(out + 8, free_units);
        file_put32(out + 16, spu);
        file_put32(out + 20, 512);
    } else {
        file_put64(out + 0, total_units);
        file_put64(out + 8, free_units);
        file_put64(out + 16, free_units);
        file_put32(out + 24, spu);
        file_put32(out + 28, 512);
    }
    memcpy(file_guest(buffer), out, need);
    file_write_iosb(iosb, 0, need);
    return 0;
}

uint64_t NtQueryDirectoryFile(gate_frame* frame, uint32_t* a) {
    uint32_t event = a[1], apc = a[2], iosb = a[4], buffer = a[5], length = a[6], cls = a[7], mask = a[8],
             restart = a[9];
    krnl_handle* h = file_lookup(a[0]);
    if (!h) return file_fail(iosb, XSTATUS_INVALID_HANDLE);
    file_dir_state* ds = (file_dir_state*)h->dir_state;
    if (!ds) return file_fail(iosb, XSTATUS_INVALID_PARAMETER);
    if (cls != 1) krnl_fatal(frame, "NtQueryDirectoryFile class %u not implemented", cls);
    if (length < 64) return file_fail(iosb, XSTATUS_INFO_LENGTH_MISMATCH);
    if (!ds->started || (restart & 0xFF)) {
        file_read_ansi(mask, ds->mask, 255);
        if (strcmp(ds->mask, "*.*") == 0) ds->mask[0] = 0;
        ds->started = 1;
        ds->next_index = 0;
        ds->returned_any = 0;
    }
    int fd = openat(h->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : 0;
    if (!d) {
        uint32_t status = file_status_from_errno(errno);
        if (fd >= 0) close(fd);
        return file_fail(iosb, status);
    }
    uint32_t status = 0, information = 0, position = 0;
    int found = 0;
    while (struct dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        if (ds->mask[0] && !file_wildcard_match(ds->mask, name)) continue;
        if (position++ != ds->next_index) continue;
        struct stat st;
        if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
            ds->next_index++;
            continue;
        }
        uint8_t* out = (uint8_t*)file_guest(buffer);
        uint32_t name_length = (uint32_t)strlen(name), room = length - 64;
        uint32_t written = name_length < room ? name_length : room;
        file_put32(out + 0, 0);
        file_put32(out + 4, 0);
        file_put64(out + 8, file_nt_time(st.st_ctime));
        file_put64(out + 16, file_nt_time(st.st_atime));
        file_put64(out + 24, file_nt_time(st.st_mtime));
        file_put64(out + 32, file_nt_time(st.st_mtime));
        file_put64(out + 40, (uint64_t)st.st_size);
        file_put64(out + 48, file_allocation_size(&st));
        file_put32(out + 56, file_attributes(&st));
        file_put32(out + 60, name_length);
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
        status = ds->returned_any ? XSTATUS_NO_MORE_FILES : XSTATUS_NO_SUCH_FILE;
        ds->returned_any = 1;
    }
    file_write_iosb(iosb, status, information);
    file_complete_io(h, event, frame, apc);
    return file_result(status);
}

uint64_t IoCreateSymbolicLink(gate_frame*, uint32_t* a) {
    char name[256], target[256];
    // A NUL inside either text would make a link other than the one asked for.
    if (file_read_ansi(a[0], name, 255) != 0 || file_read_ansi(a[1], target, 255) != 0)
        return file_result(XSTATUS_INVALID_PARAMETER);
    file_symlink_set(name, target);
    if (log_verbose) log_printf("[file] symlink '%s' -> '%s'\n", name, target);
    return 0;
}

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
    char* copy = strdup(target);
    uint32_t handle = copy ? krnl_handle_alloc(KRNL_OBJECT_SYMLINK, 0) : 0;
    if (!handle) {
        free(copy);
        return file_result(XSTATUS_INSUFFICIENT_RESOURCES);
    }
    krnl_handle_lookup(handle)->path = copy;
    if (a[0]) *(uint32_t*)file_guest(a[0]) = handle;
    return 0;
}

uint64_t NtQuerySymbolicLinkObject(gate_frame*, uint32_t* a) {
    krnl_handle* h = krnl_handle_lookup(a[0]);
    if (!h || h->kind != KRNL_OBJECT_SYMLINK || !h->path) return file_result(XSTATUS_INVALID_HANDLE);
    uint32_t length = (uint32_t)strlen(h->path);
    if (a[2]) *(uint32_t*)file_guest(a[2]) = length;
    if (!a[1]) return file_result(XSTATUS_INVALID_PARAMETER);
    uint8_t* s = (uint8_t*)file_guest(a[1]);
    uint16_t max;
    uint32_t text;
    memcpy(&max, s + 2, 2);
    memcpy(&text, s + 4, 4);
    if (length > max) return file_result(XSTATUS_BUFFER_TOO_SMALL);
    memcpy(file_guest(text), h->path, length);
    if (length < max) ((char*)file_guest(text))[length] = 0;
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
    for (const auto& h : handlers) krnl_register_handler(h.ordinal, h.handler);
}
