// Kernel files: guest NT paths mapped to the disc folder (read-only) and the
// hard-disk folder, symbolic links, and the NT file exports.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "kernel/handle.h"
#include "kernel/kernel.h"

enum {
    FILE_ROOT_MAX = 1024,       // disc and hard-disk folder, with the NUL
    FILE_SYMLINK_MAX = 64,
    FILE_NT_PATH_MAX = 600,
    FILE_HOST_PATH_MAX = 1400,
    FILE_PARTITION_MAX = 15,    // highest partition number mapped
};

struct file_symlink {
    char name[128];
    char target[256];
};

// Heap block of an open directory handle (868 bytes).
struct file_dir_state {
    char guest_path[FILE_NT_PATH_MAX];  // NT path of the folder as opened
    char mask[256];
    uint32_t started;
    uint32_t next_index;
    uint32_t returned_any;
};
static_assert(sizeof(file_dir_state) == 868, "file_dir_state layout");

extern char file_disc_dir[FILE_ROOT_MAX];
extern char file_hdd_dir[FILE_ROOT_MAX];
extern file_symlink file_symlink_table[FILE_SYMLINK_MAX];
extern int file_symlink_count;


void file_symlink_set(const char* name, const char* target);
void file_symlink_delete(const char* name);
const char* file_symlink_find(const char* name);

// Builds the NT path from guest OBJECT_ATTRIBUTES. 0; -1 for a root handle
// that is no open directory; -2 for a name that no path can hold (a NUL
// inside its counted length, or a result longer than the buffer).
int file_nt_path(uint32_t object_attributes, char out[FILE_NT_PATH_MAX]);

// Maps a guest NT path to a host path below the disc or hard-disk folder.
// 0 or -1; read_only_out (may be null) is set for disc paths.
int file_guest_to_host_path(const char* guest, char* host, size_t size, int* read_only_out);

int file_wildcard_match(const char* mask, const char* name);

uint32_t file_status_from_errno(int error);

// Read-back callback of the text fixes: user points to a host descriptor.
int file_read_at_callback(void* user, uint32_t offset_low, uint32_t offset_high, void* buffer, uint32_t size);

// Whether a host path lies in the disc folder (every change there is refused).
int file_host_is_disc(const char* host);

// A host path (as file_guest_to_host_path gives it) split into a descriptor
// of its folder, reached below the root without following any symbolic link,
// and its last component (a pointer into host; "." for a root itself).
// Returns the descriptor or -1 with errno set.
int file_host_parent(const char* host, const char** leaf);

// The text fixes see every read through this hook while any fix is armed
// (null otherwise): host path, file offset of the read, the bytes read, and a
// read-back callback with its user pointer.
typedef int (*file_read_back_fn)(void* user, uint32_t offset_low, uint32_t offset_high, void* buffer, uint32_t size);
typedef int (*file_textfix_fn)(const char* host_path, uint64_t offset, void* buffer, uint32_t count,
                               file_read_back_fn read_back, void* user);
extern file_textfix_fn file_textfix_hook;

// Common end of the I/O exports: an APC routine is a fatal stop; a given
// event is signalled.
void file_complete_io(krnl_handle* entry, uint32_t event, gate_frame* frame, uint32_t apc_routine);

// The export handlers (krnl_handler form), registered by file_register_exports.
uint64_t IoCreateSymbolicLink(gate_frame* frame, uint32_t* args);
uint64_t IoDeleteSymbolicLink(gate_frame* frame, uint32_t* args);
uint64_t NtCreateFile(gate_frame* frame, uint32_t* args);
uint64_t NtDeviceIoControlFile(gate_frame* frame, uint32_t* args);
uint64_t NtFlushBuffersFile(gate_frame* frame, uint32_t* args);
uint64_t NtFsControlFile(gate_frame* frame, uint32_t* args);
uint64_t NtOpenFile(gate_frame* frame, uint32_t* args);
uint64_t NtOpenSymbolicLinkObject(gate_frame* frame, uint32_t* args);
uint64_t NtQueryDirectoryFile(gate_frame* frame, uint32_t* args);
uint64_t NtQueryFullAttributesFile(gate_frame* frame, uint32_t* args);
uint64_t NtQueryInformationFile(gate_frame* frame, uint32_t* args);
uint64_t NtQuerySymbolicLinkObject(gate_frame* frame, uint32_t* args);
uint64_t NtQueryVolumeInformationFile(gate_frame* frame, uint32_t* args);
uint64_t NtReadFile(gate_frame* frame, uint32_t* args);
uint64_t NtSetInformationFile(gate_frame* frame, uint32_t* args);
uint64_t NtWriteFile(gate_frame* frame, uint32_t* args);
