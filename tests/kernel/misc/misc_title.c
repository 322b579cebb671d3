// Miscellaneous kernel exports and the data exports, called from a title
// through its kernel thunks. `misc_kind` (0 unless a run skips it with
// --skip misc_kind:0:N) picks one of the stops at the end instead of the
// checks' normal finish.
#include "guest.h"

struct ansi_string {
    uint16_t length, maximum_length;
    const char* buffer;
};

KSTDCALL(uint32_t, ExQueryNonVolatileSetting, uint32_t index, uint32_t* type, void* value, uint32_t length,
         uint32_t* result_length);
KSTDCALL(uint32_t, AvGetSavedDataAddress, void);
KSTDCALL(void, DbgBreakPoint, void);
KSTDCALL(uint32_t, FscGetCacheSize, void);
KSTDCALL(uint32_t, FscSetCacheSize, uint32_t pages);
KSTDCALL(uint32_t, HalGetInterruptVector, uint32_t level, uint8_t* irql);
KSTDCALL(void, HalReadWritePCISpace, uint32_t bus, uint32_t slot, uint32_t reg, void* buffer, uint32_t length,
         uint32_t write);
KSTDCALL(void, KeBugCheck, uint32_t code);
KSTDCALL(uint32_t, KeConnectInterrupt, void* interrupt);
KSTDCALL(uint32_t, KeDisconnectInterrupt, void* interrupt);
KSTDCALL(uint32_t, KeSynchronizeExecution, void* interrupt, void* routine, void* context);
KSTDCALL(uint32_t, RtlCompareMemory, const void* a, const void* b, uint32_t length);
KSTDCALL(uint32_t, RtlCompareMemoryUlong, const void* buffer, uint32_t length, uint32_t pattern);
KSTDCALL(int32_t, RtlCompareString, const struct ansi_string* a, const struct ansi_string* b, uint32_t fold);
KSTDCALL(uint32_t, RtlEqualString, const struct ansi_string* a, const struct ansi_string* b, uint32_t fold);
KSTDCALL(void, RtlFillMemoryUlong, void* buffer, uint32_t length, uint32_t pattern);
KSTDCALL(void, RtlInitAnsiString, struct ansi_string* s, const char* text);
KSTDCALL(uint32_t, RtlNtStatusToDosError, uint32_t status);
KSTDCALL(uint32_t, XeLoadSection, void* section);
KSTDCALL(uint32_t, XeUnloadSection, void* section);
KDATA(uint32_t, HalDiskCachePartitionCount);
KDATA(uint32_t, LaunchDataPage);
KDATA(uint8_t, XboxHardwareInfo);
KDATA(uint16_t, XboxKrnlVersion);
KDATA(uint8_t, XboxHDKey);
KDATA(struct ansi_string, XeImageFileName);
KDATA(uint8_t, ExEventObjectType);
KDATA(uint8_t, XboxAlternateSignatureKeys);
KDATA(uint8_t, XboxSignatureKey);
KDATA(uint32_t, HalBootSMCVideoMode);
KDATA(uint8_t, IdexChannelObject);
KDATA(uint8_t, ExMutantObjectType);
KDATA(uint8_t, ExSemaphoreObjectType);
KDATA(uint8_t, ExTimerObjectType);
KDATA(uint8_t, IoFileObjectType);
KDATA(uint8_t, PsThreadObjectType);

GUEST_KIND_SELECTOR(misc_kind);

static uint32_t GUEST_STDCALL sync_routine(uint32_t context) { return context * 3; }

static void settings(void) {
    uint32_t type = 0, value[4] = {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD}, length = 0;
    CHECK_EQ(CALL_STDCALL(kthunk_ExQueryNonVolatileSetting, 5, 7, (uint32_t)&type, (uint32_t)value, 16,
                          (uint32_t)&length), 0);
    t_print("XC_LANGUAGE %u\n", value[0]);
    CHECK_EQ(type, 4);
    CHECK_EQ(length, 4);
    CHECK_EQ(value[1], 0);   // the whole buffer is zeroed
    CHECK_EQ(value[3], 0);
    CHECK_EQ(kthunk_ExQueryNonVolatileSetting(8, 0, value, 4, 0), 0);
    t_print("video flags %x\n", value[0]);
    CHECK_EQ(kthunk_ExQueryNonVolatileSetting(0x103, 0, value, 4, 0), 0);
    CHECK_EQ(value[0], 0x00400100);
    CHECK_EQ(kthunk_ExQueryNonVolatileSetting(0x104, 0, value, 4, 0), 0);
    CHECK_EQ(value[0], 1);
    value[0] = 0x12345678;
    CHECK_EQ(kthunk_ExQueryNonVolatileSetting(2, 0, value, 4, 0), 0);
    CHECK_EQ(value[0], 0);
    // a 2-byte buffer is too small; the type is still written
    uint16_t small = 0x5555;
    type = 0;
    CHECK_EQ(kthunk_ExQueryNonVolatileSetting(7, &type, &small, 2, 0), 0xC0000023);
    CHECK_EQ(small, 0x5555);
    CHECK_EQ(type, 4);
}

static void helpers(void) {
    static const char a[] = "vantrels", b[] = "vantreLs";
    CHECK_EQ(CALL_STDCALL(kthunk_RtlCompareMemory, 3, (uint32_t)a, (uint32_t)b, 8), 6);
    CHECK_EQ(kthunk_RtlCompareMemory(a, b, 5), 5);
    CHECK_EQ(kthunk_RtlCompareMemory(a, b, 0), 0);

    static const uint8_t ten[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0};
    CHECK_EQ(CALL_STDCALL(kthunk_RtlCompareMemoryUlong, 3, (uint32_t)ten, 10, 0x07070707), 8);
    CHECK_EQ(kthunk_RtlCompareMemoryUlong(ten, 12, 0x07070707), 8);
    CHECK_EQ(kthunk_RtlCompareMemoryUlong(ten, 3, 0x07070707), 0);

    struct ansi_string abc = {3, 4, "abc"}, ABD = {3, 4, "ABD"}, ABC = {3, 4, "ABC"}, ab = {2, 3, "ab"};
    CHECK((int32_t)CALL_STDCALL(kthunk_RtlCompareString, 3, (uint32_t)&abc, (uint32_t)&ABD, 1) < 0);
    CHECK(kthunk_RtlCompareString(&abc, &ABD, 0) > 0);   // 'a' > 'A' without folding
    CHECK_EQ(kthunk_RtlCompareString(&abc, &ABC, 1), 0);
    CHECK_EQ(kthunk_RtlCompareString(&abc, &ab, 0), 1);   // length 1 - length 2
    CHECK_EQ(CALL_STDCALL(kthunk_RtlEqualString, 3, (uint32_t)&abc, (uint32_t)&ABC, 1), 1);
    CHECK_EQ(kthunk_RtlEqualString(&abc, &ABC, 0), 0);
    CHECK_EQ(kthunk_RtlEqualString(&abc, &ab, 1), 0);

    uint32_t fill[3] = {1, 2, 3};
    CALL_STDCALL(kthunk_RtlFillMemoryUlong, 3, (uint32_t)fill, 9, 0xFEEDF00D);
    CHECK_EQ(fill[0], 0xFEEDF00D);
    CHECK_EQ(fill[1], 0xFEEDF00D);
    CHECK_EQ(fill[2], 3);
    kthunk_RtlFillMemoryUlong(fill + 2, 3, 0);   // below 4: nothing
    CHECK_EQ(fill[2], 3);

    struct ansi_string s = {9, 9, (const char*)9};
    CALL_STDCALL(kthunk_RtlInitAnsiString, 2, (uint32_t)&s, (uint32_t)"hello");
    CHECK_EQ(s.length, 5);
    CHECK_EQ(s.maximum_length, 6);
    CHECK(s.buffer != 0 && strcmp(s.buffer, "hello") == 0);
    kthunk_RtlInitAnsiString(&s, 0);
    CHECK_EQ(s.length, 0);
    CHECK_EQ(s.maximum_length, 0);
    CHECK_EQ((uint32_t)s.buffer, 0);

    CHECK_EQ(CALL_STDCALL(kthunk_RtlNtStatusToDosError, 1, 0xC0000034), 2);
    CHECK_EQ(kthunk_RtlNtStatusToDosError(0x102), 1460);
    CHECK_EQ(kthunk_RtlNtStatusToDosError(0xC0001234), 317);

    uint8_t irql = 9;
    CHECK_EQ(CALL_STDCALL(kthunk_HalGetInterruptVector, 2, 3, (uint32_t)&irql), 51);
    CHECK_EQ(irql, 0);
    CHECK_EQ(kthunk_HalGetInterruptVector(0, 0), 48);
    uint32_t pci[2] = {5, 6};
    CALL_STDCALL(kthunk_HalReadWritePCISpace, 6, 0, 1, 2, (uint32_t)pci, 8, 0);
    CHECK_EQ(pci[0], 0);
    CHECK_EQ(pci[1], 0);
    pci[0] = 5;
    kthunk_HalReadWritePCISpace(0, 1, 2, pci, 4, 1);   // a write changes nothing
    CHECK_EQ(pci[0], 5);

    CHECK_EQ(CALL_STDCALL(kthunk_KeSynchronizeExecution, 3, 0, (uint32_t)sync_routine, 14), 42);
    CHECK_EQ(CALL_STDCALL(kthunk_KeConnectInterrupt, 1, 0), 1);
    CHECK_EQ(CALL_STDCALL(kthunk_KeDisconnectInterrupt, 1, 0), 1);
    CHECK_EQ(CALL_STDCALL(kthunk_FscGetCacheSize, 0), 16);
    CHECK_EQ(CALL_STDCALL(kthunk_FscSetCacheSize, 1, 32), 0);
    CHECK_EQ(CALL_STDCALL(kthunk_AvGetSavedDataAddress, 0), 0);
    CALL_STDCALL(kthunk_DbgBreakPoint, 0);

    uint32_t section[8] = {0};
    CHECK_EQ(CALL_STDCALL(kthunk_XeLoadSection, 1, (uint32_t)section), 0);
    kthunk_XeLoadSection(section);
    CHECK_EQ(section[6], 2);   // the reference count at offset 24
    CHECK_EQ(CALL_STDCALL(kthunk_XeUnloadSection, 1, (uint32_t)section), 0);
    kthunk_XeUnloadSection(section);
    kthunk_XeUnloadSection(section);
    CHECK_EQ(section[6], 0);   // never below 0
}

static void data_exports(void) {
    CHECK_EQ(*kthunk_HalDiskCachePartitionCount, 3);
    CHECK_EQ(*kthunk_LaunchDataPage, 0);
    CHECK_EQ(*(uint32_t*)kthunk_XboxHardwareInfo, 0);
    CHECK_EQ(kthunk_XboxHardwareInfo[4], 0xD3);
    CHECK_EQ(kthunk_XboxHardwareInfo[5], 0xD3);
    CHECK_EQ(kthunk_XboxHardwareInfo[6], 0);
    CHECK_EQ(kthunk_XboxKrnlVersion[0], 1);
    CHECK_EQ(kthunk_XboxKrnlVersion[1], 0);
    CHECK_EQ(kthunk_XboxKrnlVersion[2], 5838);
    CHECK_EQ(kthunk_XboxKrnlVersion[3], 1);
    CHECK_EQ(kthunk_XeImageFileName->length, 26);
    CHECK_EQ(kthunk_XeImageFileName->maximum_length, 27);
    CHECK(memcmp(kthunk_XeImageFileName->buffer, "\\Device\\CdRom0\\default.xbe", 27) == 0);
    int zero = 1;
    for (int i = 0; i < 16; i++) zero &= kthunk_XboxHDKey[i] == 0;
    for (int i = 0; i < 256; i++) zero &= kthunk_XboxAlternateSignatureKeys[i] == 0;
    for (int i = 0; i < 16; i++) zero &= kthunk_XboxSignatureKey[i] == 0;
    for (int i = 0; i < 16; i++) zero &= kthunk_IdexChannelObject[i] == 0;
    CHECK(zero);
    CHECK_EQ(*kthunk_HalBootSMCVideoMode, 0);
    // six object-type blocks of 64 zero bytes, none overlapping another
    const uint8_t* types[6] = {kthunk_ExEventObjectType, kthunk_ExMutantObjectType, kthunk_ExSemaphoreObjectType,
                               kthunk_ExTimerObjectType, kthunk_IoFileObjectType, kthunk_PsThreadObjectType};
    for (int t = 0; t < 6; t++) {
        for (int i = 0; i < 64; i++) zero &= types[t][i] == 0;
        for (int u = 0; u < t; u++)
            CHECK(types[u] + 64 <= types[t] || types[t] + 64 <= types[u]);
    }
    CHECK(zero);
}

void title_main(void) {
    settings();
    helpers();
    data_exports();
    switch (misc_kind()) {
    case 1: kthunk_KeBugCheck(0xDEAD); break;
    case 2: kthunk_HalReturnToFirmware(2); break;
    case 3: kthunk_ExQueryNonVolatileSetting(0xFFFF, 0, 0, 0, 0); break;
    }
}
