// Kernel files: roots, symbolic links and the mapping of guest NT paths to
// host paths.
//
// Every host path is reached below the disc or hard-disk folder one component
// at a time with openat and O_NOFOLLOW: a guest path can name nothing outside
// the two folders, and no symbolic link inside them is followed. An open of
// the exact spelling goes first in one openat2 from the folder's descriptor
// with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS (and, on the hard disk,
// RESOLVE_NO_XDEV), which the kernel holds to the same rule; whatever that
// call refuses or does not find is decided by the walk.
#include "kernel/file_path.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/host.h"
#include "core/xstatus.h"

char file_disc_dir[FILE_ROOT_MAX];
char file_hdd_dir[FILE_ROOT_MAX];

// The disc folder by identity, resolved once by file_set_roots: whether a
// host folder is the disc is decided by device and inode, whatever spelling
// of either root led there (the disc may lie inside the hard-disk folder).
static dev_t file_disc_dev;
static ino_t file_disc_ino;
static int file_disc_known;
static int file_hdd_is_disc;   // the two roots are one folder

static int file_is_disc(const struct stat* st) {
    return file_disc_known && S_ISDIR(st->st_mode) && st->st_dev == file_disc_dev && st->st_ino == file_disc_ino;
}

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

// A folder that does not fit is no root at all (nothing maps below an empty
// one), never a shorter path that names another folder.
static void file_set_root(char* out, const char* dir) {
    if (!dir || strlen(dir) >= FILE_ROOT_MAX) dir = "";
    memcpy(out, dir, strlen(dir) + 1);
    size_t n = strlen(out);
    while (n > 1 && out[n - 1] == '/') out[--n] = 0;
}

// The two folders' descriptors for the one-call opens (-1 when a folder
// could not be opened: the walk then says why), and whether the hard-disk
// route may use them: only when neither folder lies in the other, so that no
// folder on a hard-disk path can be the disc's (mount points, where another
// view of the disc could be, are refused to that route by RESOLVE_NO_XDEV).
static int file_root_fd[2] = {-1, -1};
static int file_roots_apart;

// Whether folder `inner` is `outer` or lies below it, by identity: the
// folders above inner up to the file system's root, through "..".
static int file_folder_within(int inner, int outer) {
    struct stat o, cur, up;
    if (fstat(outer, &o) != 0 || fstat(inner, &cur) != 0) return 1;
    int fd = openat(inner, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int depth = 0; fd >= 0 && depth < 4096; depth++) {
        if (cur.st_dev == o.st_dev && cur.st_ino == o.st_ino) {
            close(fd);
            return 1;
        }
        int parent = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = parent;
        if (fd < 0 || fstat(fd, &up) != 0) break;
        if (up.st_dev == cur.st_dev && up.st_ino == cur.st_ino) break;   // the root
        cur = up;
    }
    if (fd >= 0) close(fd);
    return fd < 0;   // not knowing counts as within
}

void file_set_roots(const char* disc, const char* hdd) {
    file_set_root(file_disc_dir, disc);
    file_set_root(file_hdd_dir, hdd);
    host_mkdir(file_hdd_dir);
    struct stat st;
    file_disc_known = 0;
    if (file_disc_dir[0] && stat(file_disc_dir, &st) == 0 && S_ISDIR(st.st_mode)) {
        file_disc_dev = st.st_dev;
        file_disc_ino = st.st_ino;
        file_disc_known = 1;
    }
    file_hdd_is_disc = file_hdd_dir[0] && stat(file_hdd_dir, &st) == 0 && file_is_disc(&st);
    file_symlink_set("\\??\\D:", "\\Device\\CdRom0");
    const char* dirs[2] = {file_disc_dir, file_hdd_dir};
    for (int i = 0; i < 2; i++) {
        if (file_root_fd[i] >= 0) close(file_root_fd[i]);
        file_root_fd[i] = dirs[i][0] ? open(dirs[i], O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    }
    file_roots_apart = file_root_fd[0] >= 0 && file_root_fd[1] >= 0 &&
                       !file_folder_within(file_root_fd[0], file_root_fd[1]) &&
                       !file_folder_within(file_root_fd[1], file_root_fd[0]);
}

static int file_link_is(const file_symlink* link, const char* name) { return file_equal_ci(link->name, name); }

int file_symlink_set(const char* name, const char* target) {
    // A name or target that does not fit would make another link than the one asked for.
    if (strlen(name) >= sizeof file_symlink_table[0].name || strlen(target) >= sizeof file_symlink_table[0].target)
        return -1;
    for (int i = 0; i < file_symlink_count; i++) {
        if (file_link_is(&file_symlink_table[i], name)) {
            strcpy(file_symlink_table[i].target, target);
            return 0;
        }
    }
    if (file_symlink_count >= FILE_SYMLINK_MAX) return 0;
    file_symlink* l = &file_symlink_table[file_symlink_count++];
    strcpy(l->name, name);
    strcpy(l->target, target);
    return 0;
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

void file_mapped_close(file_mapped* m) {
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
        } else if (file_is_disc(&st)) {
            m->read_only = 1;   // the disc itself and all below it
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
        if (i + 1 == count) {
            // What the search saw of the leaf, so that the open need not look again.
            m->leaf_state = cur < 0 ? -1 : !found ? 0 : st.st_mode ? 1 : -1;
            if (m->leaf_state == 1) m->leaf_st = st;
            break;
        }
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
// symbolic link (st filled), 0 nothing, -1 a symbolic link (never followed).
static int file_hdd_entry(int hddfd, const char* leaf, struct stat* st) {
    if (fstatat(hddfd, leaf, st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return S_ISLNK(st->st_mode) ? -1 : 1;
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
    struct stat st;
    int entry = file_hdd_entry(hddfd, leaf, &st);
    // Nothing is made in a hard-disk folder that is the disc.
    if (entry < 0 || (entry == 0 && m->read_only)) {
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

// Where a guest path leads: the links applied (into path), then the disc
// (FILE_ROUTE_DISC, *rest its components), a partition folder or a bare
// partition (*number). -1 when it maps to nothing.
enum { FILE_ROUTE_DISC = 0, FILE_ROUTE_PARTITION = 1, FILE_ROUTE_IMAGE = 2 };
static int file_route(const char* guest, char path[1024], const char** rest, int* number) {
    if (strlen(guest) >= 1024) return -1;
    strcpy(path, guest);
    for (int round = 0; round < 4; round++) {
        int r = file_apply_link(path, 1024);
        if (r < 0) return -1;
        if (r == 0) break;
    }
    size_t n = file_prefix_ci(path, "\\Device\\CdRom0");
    if (n && (path[n] == 0 || path[n] == '\\')) {
        *rest = path + n;
        return FILE_ROUTE_DISC;
    }
    n = file_prefix_ci(path, "\\Device\\Harddisk0\\Partition");
    if (!n) return -1;
    const char* p = path + n;
    int digits = 0;
    *number = 0;
    while (p[digits] >= '0' && p[digits] <= '9' && digits < 3) *number = *number * 10 + (p[digits] - '0'), digits++;
    if (digits == 0 || *number > FILE_PARTITION_MAX) return -1;
    p += digits;
    if (*p != 0 && *p != '\\') return -1;
    *rest = p;
    return *p == 0 ? FILE_ROUTE_IMAGE : FILE_ROUTE_PARTITION;
}

int file_map(const char* guest, char* host, size_t size, file_mapped* m) {
    m->parent = -1;
    m->parent_errno = ENOENT;
    m->leaf = file_dot;
    m->leaf_state = -1;
    m->read_only = 0;
    char path[1024];
    const char* rest;
    int number;
    int route = file_route(guest, path, &rest, &number);
    if (route < 0) return -1;
    if (route == FILE_ROUTE_DISC) {
        size_t len = strlen(file_disc_dir);
        if (len + 1 > size) return -1;
        memcpy(host, file_disc_dir, len + 1);
        m->read_only = 1;
        int fd = file_open_root(file_disc_dir);
        return file_walk(fd, fd < 0 ? errno : 0, rest, host, size, len, m);
    }
    m->read_only = file_hdd_is_disc;
    int hddfd = file_open_root(file_hdd_dir);
    if (route == FILE_ROUTE_IMAGE) return file_map_partition_image(hddfd, number, host, size, m);
    int len = snprintf(host, size, "%s/partition%d", file_hdd_dir, number);
    if (len < 0 || (size_t)len >= size) {
        if (hddfd >= 0) close(hddfd);
        return -1;
    }
    int dirfd = -1, dir_errno = hddfd < 0 ? errno : 0;
    if (hddfd >= 0) {
        const char* leaf = strrchr(host, '/') + 1;
        struct stat st;
        int entry = file_hdd_entry(hddfd, leaf, &st);
        if (entry < 0) {
            close(hddfd);
            return -1;
        }
        if (entry > 0 && file_is_disc(&st)) m->read_only = 1;
        if (entry == 0 && !m->read_only) mkdirat(hddfd, leaf, 0777);
        dirfd = file_open_subdir(hddfd, leaf);
        if (dirfd < 0) dir_errno = errno;
        close(hddfd);
    }
    return file_walk(dirfd, dir_errno, rest, host, size, (size_t)len, m);
}

// openat2 is absent on older kernels and under some system-call filters;
// once it says so, the walk serves alone.
static int file_openat2_missing;

int file_open_exact(const char* guest, char* host, size_t size, int* read_only, struct stat* st) {
    char path[1024];
    const char* rest;
    int number;
    int route = file_route(guest, path, &rest, &number);
    if (route != FILE_ROUTE_DISC && route != FILE_ROUTE_PARTITION) return -1;
    const int disc = route == FILE_ROUTE_DISC;
    const int root = file_root_fd[disc ? 0 : 1];
    if (root < 0 || __atomic_load_n(&file_openat2_missing, __ATOMIC_RELAXED) || (!disc && !file_roots_apart))
        return -1;
    file_component parts[FILE_DEPTH_MAX];
    int count = file_split_components(rest, parts);
    if (count <= 0) return -1;
    // The host path, and the part below the root that the kernel resolves.
    int len = disc ? snprintf(host, size, "%s", file_disc_dir) : snprintf(host, size, "%s/partition%d", file_hdd_dir, number);
    if (len < 0 || (size_t)len >= size) return -1;
    const size_t below = disc ? (size_t)len + 1 : strlen(file_hdd_dir) + 1;
    for (int i = 0; i < count; i++) {
        if ((size_t)len + 1 + parts[i].length >= size) return -1;
        host[len++] = '/';
        memcpy(host + len, parts[i].text, parts[i].length);
        len += (int)parts[i].length;
    }
    host[len] = 0;
    struct open_how how = {};
    // Not blocking on a FIFO and taking no terminal: what is no file or
    // folder is closed again below and refused as the walk refuses it.
    how.flags = (disc ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (disc ? 0 : RESOLVE_NO_XDEV);
    int fd = (int)syscall(SYS_openat2, root, host + below, &how, sizeof how);
    if (fd < 0) {
        if (errno == ENOSYS) __atomic_store_n(&file_openat2_missing, 1, __ATOMIC_RELAXED);
        return -1;
    }
    if (fstat(fd, st) != 0) {
        close(fd);
        return -1;
    }
    *read_only = disc;
    return fd;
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

int file_open_game_data(const char* folder, const char* name) {
    // A name that begins at a root is no name relative to the folder.
    if (!name[0] || name[0] == '\\' || name[0] == '/') {
        errno = EACCES;
        return -1;
    }
    int cur = file_open_root(folder);
    if (cur < 0) return -1;
    const char* p = name;
    for (;;) {
        while (*p == '\\' || *p == '/') p++;
        const char* start = p;
        while (*p && *p != '\\' && *p != '/') p++;
        const size_t len = (size_t)(p - start);
        const bool last = !*p;
        const bool dot = len == 1 && start[0] == '.', dot_dot = len == 2 && start[0] == '.' && start[1] == '.';
        // The name must end in a file's name: no separator, "." or ".." last.
        if (dot_dot || len > 255 || len == 0 || (last && dot)) {
            close(cur);
            errno = EACCES;
            return -1;
        }
        if (dot) continue;
        char component[256], spelling[256];
        memcpy(component, start, len);
        component[len] = 0;
        struct stat st;
        if (!file_find_entry(cur, component, spelling, &st)) {
            close(cur);
            errno = ENOENT;
            return -1;
        }
        // Neither a folder on the way nor the file itself may be a link.
        int next = last ? openat(cur, spelling, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                        : file_open_subdir(cur, spelling);
        int e = errno;
        close(cur);
        if (next < 0) {
            errno = e == ELOOP ? EACCES : e;
            return -1;
        }
        if (!last) {
            cur = next;
            continue;
        }
        if (fstat(next, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(next);
            errno = EACCES;
            return -1;
        }
        return next;
    }
}
