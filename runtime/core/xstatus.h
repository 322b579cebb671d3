// Xbox status codes (NTSTATUS values): what the kernel and library
// replacements return to the game, and the exception codes of the fault
// reports; and the result codes (HRESULT values) of the Direct3D, XACT
// and DirectSound replacements. One list; a new code gets its line here.
#pragma once
#include <stdint.h>

constexpr uint32_t XSTATUS_SUCCESS = 0;
constexpr uint32_t XSTATUS_TIMEOUT = 0x00000102;
constexpr uint32_t XSTATUS_BUFFER_OVERFLOW = 0x80000005;
constexpr uint32_t XSTATUS_NO_MORE_FILES = 0x80000006;
constexpr uint32_t XSTATUS_UNSUCCESSFUL = 0xC0000001;
constexpr uint32_t XSTATUS_INFO_LENGTH_MISMATCH = 0xC0000004;
constexpr uint32_t XSTATUS_INVALID_HANDLE = 0xC0000008;
constexpr uint32_t XSTATUS_INVALID_PARAMETER = 0xC000000D;
constexpr uint32_t XSTATUS_NO_SUCH_FILE = 0xC000000F;
constexpr uint32_t XSTATUS_END_OF_FILE = 0xC0000011;
constexpr uint32_t XSTATUS_NO_MEMORY = 0xC0000017;
constexpr uint32_t XSTATUS_ACCESS_DENIED = 0xC0000022;
constexpr uint32_t XSTATUS_BUFFER_TOO_SMALL = 0xC0000023;
constexpr uint32_t XSTATUS_OBJECT_TYPE_MISMATCH = 0xC0000024;
constexpr uint32_t XSTATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;
constexpr uint32_t XSTATUS_OBJECT_NAME_COLLISION = 0xC0000035;
constexpr uint32_t XSTATUS_OBJECT_PATH_NOT_FOUND = 0xC000003A;
constexpr uint32_t XSTATUS_MUTANT_NOT_OWNED = 0xC0000046;
constexpr uint32_t XSTATUS_SEMAPHORE_LIMIT_EXCEEDED = 0xC0000047;
constexpr uint32_t XSTATUS_INSUFFICIENT_RESOURCES = 0xC000009A;
constexpr uint32_t XSTATUS_FILE_IS_A_DIRECTORY = 0xC00000BA;
constexpr uint32_t XSTATUS_NOT_A_DIRECTORY = 0xC0000103;

// What the XAPI input functions return: error numbers, not NTSTATUS values.
constexpr uint32_t XERROR_IO_PENDING = 997;              // the operation goes on
constexpr uint32_t XERROR_DEVICE_NOT_CONNECTED = 1167;

// Exception codes.
constexpr uint32_t XSTATUS_DATATYPE_MISALIGNMENT = 0x80000002;
constexpr uint32_t XSTATUS_BREAKPOINT = 0x80000003;
constexpr uint32_t XSTATUS_SINGLE_STEP = 0x80000004;
constexpr uint32_t XSTATUS_ACCESS_VIOLATION = 0xC0000005;
constexpr uint32_t XSTATUS_IN_PAGE_ERROR = 0xC0000006;
constexpr uint32_t XSTATUS_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr uint32_t XSTATUS_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;
constexpr uint32_t XSTATUS_FLOAT_DENORMAL_OPERAND = 0xC000008D;
constexpr uint32_t XSTATUS_FLOAT_DIVIDE_BY_ZERO = 0xC000008E;
constexpr uint32_t XSTATUS_FLOAT_INEXACT_RESULT = 0xC000008F;
constexpr uint32_t XSTATUS_FLOAT_INVALID_OPERATION = 0xC0000090;
constexpr uint32_t XSTATUS_FLOAT_OVERFLOW = 0xC0000091;
constexpr uint32_t XSTATUS_FLOAT_UNDERFLOW = 0xC0000093;
constexpr uint32_t XSTATUS_INTEGER_DIVIDE_BY_ZERO = 0xC0000094;
constexpr uint32_t XSTATUS_INTEGER_OVERFLOW = 0xC0000095;
constexpr uint32_t XSTATUS_PRIVILEGED_INSTRUCTION = 0xC0000096;
constexpr uint32_t XSTATUS_STACK_OVERFLOW = 0xC00000FD;

// Direct3D, XACT and DirectSound results.
constexpr uint32_t XRESULT_OUT_OF_MEMORY = 0x8007000E;
constexpr uint32_t XRESULT_INVALID_CALL = 0x8876086C;
constexpr uint32_t XRESULT_INVALID_ARGUMENT = 0x80070057;
constexpr uint32_t XRESULT_FAIL = 0x80004005;
