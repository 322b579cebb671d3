// The NT file exports over the path mapping of kernel/file_path.h.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kernel/file_path.h"
#include "kernel/handle.h"
#include "kernel/kernel.h"

// Heap block of an open directory handle (868 bytes).
struct file_dir_state {
    char guest_path[FILE_NT_PATH_MAX];  // NT path of the folder as opened
    char mask[256];
    uint32_t started;
    uint32_t next_index;
    uint32_t returned_any;
};
static_assert(sizeof(file_dir_state) == 868, "file_dir_state layout");

// Builds the NT path from guest OBJECT_ATTRIBUTES. 0; -1 for a root handle
// that is no open directory (or a counted name without text); -2 for a name
// that no path can hold (a NUL inside its counted length, a name longer than
// FILE_NAME_MAX, or a result longer than the buffer); -3 when the attributes
// or the name cannot be read.
int file_nt_path(uint32_t object_attributes, char out[FILE_NT_PATH_MAX]);

// Read-back callback of the text fixes: user points to a host descriptor.
int file_read_at_callback(void* user, uint32_t offset_low, uint32_t offset_high, void* buffer, uint32_t size);

// The text fixes see every read through this hook while any fix is armed
// (null otherwise): host path, file offset of the read, the bytes read, and a
// read-back callback with its user pointer. It runs behind the kernel gate,
// with the guest's floating-point control (kernel/gate.inc): no floating
// point in it.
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
