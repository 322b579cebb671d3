// The Xbox records and NT file exports that file titles call, declared once:
// counted strings, object attributes, the I/O status, and the exports (a
// title that includes this imports each of them).
#pragma once
#include "guest.h"

// A title names a file with an ansi_string that object_attributes points to, and NtCreateFile or
// NtOpenFile writes the new handle through its first argument. That handle then goes to the read,
// write, query, set and device calls until NtClose ends it. The calls return an NT status, 0 for
// success, while io_status receives the outcome of the I/O itself.
typedef struct ansi_string {
    // Both count bytes: length covers the text without a NUL and maximum the whole buffer, so "D:"
    // stored with its NUL has 2 and 3.
    uint16_t length, maximum;
    const char* buffer;
} ansi_string;
// Holds only a pointer to the name, so the string must stay alive for the whole call.
typedef struct {
    uint32_t root;
    ansi_string* name;
    uint32_t attributes;
} object_attributes;
typedef struct {
    uint32_t status, information;
} io_status;

KSTDCALL(uint32_t, NtCreateFile, uint32_t* handle, uint32_t access, object_attributes* oa, io_status* io,
         void* allocation, uint32_t attributes, uint32_t share, uint32_t disposition, uint32_t options);
KSTDCALL(uint32_t, NtOpenFile, uint32_t* handle, uint32_t access, object_attributes* oa, io_status* io,
         uint32_t share, uint32_t options);
// A null offset on a synchronous handle means the current file position.
KSTDCALL(uint32_t, NtReadFile, uint32_t handle, uint32_t event, void* apc, void* context, io_status* io,
         void* buffer, uint32_t length, int64_t* offset);
KSTDCALL(uint32_t, NtWriteFile, uint32_t handle, uint32_t event, void* apc, void* context, io_status* io,
         const void* buffer, uint32_t length, int64_t* offset);
KSTDCALL(uint32_t, NtClose, uint32_t handle);
KSTDCALL(uint32_t, NtQueryDirectoryFile, uint32_t handle, uint32_t event, void* apc, void* context, io_status* io,
         void* buffer, uint32_t length, uint32_t cls, ansi_string* mask, uint32_t restart);
// cls selects the record layout that buffer receives, so length must fit that record.
KSTDCALL(uint32_t, NtQueryInformationFile, uint32_t handle, io_status* io, void* buffer, uint32_t length,
         uint32_t cls);
KSTDCALL(uint32_t, NtQueryFullAttributesFile, object_attributes* oa, void* info);
KSTDCALL(uint32_t, NtQueryVolumeInformationFile, uint32_t handle, io_status* io, void* buffer, uint32_t length,
         uint32_t cls);
KSTDCALL(uint32_t, NtSetInformationFile, uint32_t handle, io_status* io, void* buffer, uint32_t length,
         uint32_t cls);
KSTDCALL(uint32_t, NtDeviceIoControlFile, uint32_t handle, uint32_t event, void* apc, void* context,
         io_status* io, uint32_t code, void* in, uint32_t in_length, void* out, uint32_t out_length);
KSTDCALL(uint32_t, IoCreateSymbolicLink, ansi_string* link, ansi_string* target);
KSTDCALL(uint32_t, NtOpenSymbolicLinkObject, uint32_t* handle, object_attributes* oa);
KSTDCALL(uint32_t, NtQuerySymbolicLinkObject, uint32_t handle, ansi_string* target, uint32_t* length);

// NtCreateFile's options.
enum { OPT_DIRECTORY = 1, OPT_SYNCHRONOUS = 0x20, OPT_NON_DIRECTORY = 0x40 };
