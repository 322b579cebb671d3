// Guest paths: the disc folder (read-only) and the hard-disk folder as the
// roots of \Device\CdRom0 and \Device\Harddisk0\PartitionN, the symbolic
// links, and the mapping of a guest NT path to a host path below a root,
// matching each component case-insensitively and never following a host
// symbolic link (file_set_roots is in kernel/kernel.h).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "kernel/kernel.h"

enum {
    FILE_SYMLINK_MAX = 64,
    FILE_NT_PATH_MAX = 600,
    FILE_NAME_MAX = 511,        // characters of an object name taken into an NT path
    FILE_HOST_PATH_MAX = 1400,
    FILE_PARTITION_MAX = 15,    // highest partition number mapped
};

struct file_symlink {
    char name[128];
    char target[256];
};

extern char file_disc_dir[FILE_ROOT_MAX];
extern char file_hdd_dir[FILE_ROOT_MAX];
extern file_symlink file_symlink_table[FILE_SYMLINK_MAX];
extern int file_symlink_count;

// Sets or adds a link (a full table takes no more); -1, with nothing
// changed, for a name of 128 or a target of 256 characters or more.
int file_symlink_set(const char* name, const char* target);
void file_symlink_delete(const char* name);
const char* file_symlink_find(const char* name);

// What a mapped guest path leads to on the host.
struct file_mapped {
    int parent;         // folder holding the last component, or -1
    int parent_errno;   // why there is none
    const char* leaf;   // last component (into the host path), "." for a root itself
    int read_only;      // on the disc: the disc folder or a folder on the way is the disc's (by identity)
    int leaf_state;     // what the walk saw at leaf: 1 an entry (leaf_st), 0 none, -1 not looked
    struct stat leaf_st;
};
// Maps a guest NT path to the host path below the disc or hard-disk folder
// (into host) and opens the folder that holds its last component. 0 or -1;
// on success m->parent is open (or -1) and is closed with file_mapped_close.
int file_map(const char* guest, char* host, size_t size, file_mapped* m);
void file_mapped_close(file_mapped* m);
// The exact spelling of a disc or partition-folder path opened in one call
// (read-only on the disc, read-write on the hard disk), beneath its folder
// and through no symbolic link: the descriptor, with the host path in host
// and the file's stat in st. -1 when the walk of file_map must decide: any
// other spelling, a link, a mount point, a folder on the hard disk, a disc
// that lies in the hard-disk folder (or the other way round), or no openat2.
int file_open_exact(const char* guest, char* host, size_t size, int* read_only, struct stat* st);
// The host path alone. 0 or -1; read_only_out (may be null) is set for disc paths.
int file_guest_to_host_path(const char* guest, char* host, size_t size, int* read_only_out);

// A host path (as file_guest_to_host_path gives it) split into a descriptor
// of its folder, reached below the root without following any symbolic link,
// and its last component (a pointer into host; "." for a root itself).
// Returns the descriptor or -1 with errno set.
int file_host_parent(const char* host, const char** leaf);

// A directory listing's mask, ignoring ASCII case: '*' and '?'.
int file_wildcard_match(const char* mask, const char* name);
// The status of a failed host call.
uint32_t file_status_from_errno(int error);

// A file that the game's own data names (the packs of its archive index),
// opened for reading below folder: the name is split on '\' and '/', each
// component matched like a guest path's (exact spelling first, else ignoring
// ASCII case), no symbolic link followed. A name that begins with a
// separator, has a ".." component or ends in a folder is refused (EACCES),
// as is anything but a regular file. The descriptor, or -1 with errno set.
int file_open_game_data(const char* folder, const char* name);
