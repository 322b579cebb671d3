// The Direct3D hook table, its installer and its dispatcher (see d3d_hooks.h).
//
// Call log (--trace): every call is logged until the first D3DDevice_Swap
// has returned, that swap included, at most D3D_HOOK_FORCED_LINES lines
// ("forced" lines); afterwards only a record's first call, marked
// " (further calls not logged)". The swap count the dispatcher goes by is
// what D3DDevice_Swap returns.
#include "d3d/d3d_hooks.h"

#include <stdio.h>
#include <string.h>

#include "core/hook_install.h"
#include "core/log.h"
#include "core/options.h"
#include "d3d/d3d.h"
#include "d3d/d3d_clear.h"
#include "d3d/d3d_draw.h"
#include "d3d/d3d_resource.h"
#include "d3d/d3d_shaders.h"
#include "d3d/d3d_state.h"
#include "d3d/d3d_stats.h"
#include "d3d/d3d_swap.h"
#include "kernel/kernel.h"

// A static initialiser gives a plain, non-recursive mutex, usable before any start-up code has
// run. Code that already holds it must not call anything that takes it again. In this file only
// the call log locks it, after the handler has returned, so a handler is free to take it itself.
pthread_mutex_t d3d_lock = PTHREAD_MUTEX_INITIALIZER;

uint32_t d3d_hook_ignore(gate_frame*, uint32_t*) { return 0; }

// The byte arguments are pasted onto 0x, so a row writes bare hex: 8B becomes 0x8B and 08 becomes
// 0x08. Five entry bytes are given and the other three of the eight are filled with 0. The two
// zeros at the end start the call counts.
#define D3D_HOOK(name, address, arg_bytes, handler, a, b, c, d, e) \
    {name, address, arg_bytes, handler, {0x##a, 0x##b, 0x##c, 0x##d, 0x##e, 0, 0, 0}, 0, 0}

// A row's position is its hook number: the dispatcher indexes the table with the number in the
// gate frame. Inserting or removing a row renumbers those after it, so D3D_HOOK_SWAP must still
// name the D3DDevice_Swap row and D3D_HOOK_COUNT the number of rows; a count too large would leave
// zeroed records with a null handler. The rows stand in rising address order. The table is not
// const because counts and handlers change while the program runs.
static d3d_hook d3d_hooks[D3D_HOOK_COUNT] = {
    D3D_HOOK("D3DDevice_SetRenderState_PSTextureModes", 0x35CF00, 4, d3d_hook_ignore, 8B, 44, 24, 04, 8B),
    D3D_HOOK("D3DDevice_SetRenderState_Simple", 0x35CF30, 0, D3DDevice_SetRenderState_Simple, A1, 80, D9, 37, 00),
    D3D_HOOK("D3DDevice_SetRenderState_EdgeAntiAlias", 0x35D7B0, 4, d3d_hook_ignore, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetRenderState_ShadowFunc", 0x35D7F0, 4, D3DDevice_SetRenderState_ShadowFunc, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetRenderState_FogColor", 0x35D830, 4, D3DDevice_SetRenderState_FogColor, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetRenderState_CullMode", 0x35D880, 4, D3DDevice_SetRenderState_CullMode, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetRenderState_FrontFace", 0x35D8F0, 4, d3d_hook_ignore, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetRenderState_NormalizeNormals", 0x35D930, 4, d3d_hook_ignore, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetRenderState_TextureFactor", 0x35D970, 4, d3d_hook_ignore, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetRenderState_LineWidth", 0x35D9D0, 4, d3d_hook_ignore, 53, 8B, 5C, 24, 08),
    D3D_HOOK("D3DDevice_SetRenderState_Dxt1NoiseEnable", 0x35DA40, 4, d3d_hook_ignore, 53, 8B, 5C, 24, 08),
    D3D_HOOK("D3DDevice_SetRenderState_ZBias", 0x35DAC0, 4, d3d_hook_ignore, 51, 56, 33, C0, 57),
    D3D_HOOK("D3DDevice_SetRenderState_LogicOp", 0x35DB40, 4, d3d_hook_ignore, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetRenderState_FillMode", 0x35DBA0, 4, d3d_hook_ignore, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetRenderState_BackFillMode", 0x35DBF0, 4, d3d_hook_ignore, 8B, 44, 24, 04, 56),
    D3D_HOOK("D3DDevice_SetRenderState_TwoSidedLighting", 0x35DC50, 4, d3d_hook_ignore, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetRenderState_VertexBlend", 0x35DCD0, 4, d3d_hook_ignore, 8B, 15, D8, D4, 37),
    D3D_HOOK("D3DDevice_SetTextureState_TexCoordIndex", 0x35DD20, 8, d3d_hook_ignore, 53, 8B, 5C, 24, 0C),
    D3D_HOOK("D3DDevice_SetTextureState_BumpEnv", 0x35DE30, 12, d3d_hook_ignore, 53, 55, 56, 8B, 74),
    D3D_HOOK("D3DDevice_SetTextureState_BorderColor", 0x35DEA0, 8, d3d_hook_ignore, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetTextureState_ColorKeyColor", 0x35DEE0, 8, d3d_hook_ignore, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetRenderState_ZEnable", 0x35E850, 4, D3DDevice_SetRenderState_ZEnable, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetRenderState_StencilEnable", 0x35E8E0, 4, d3d_hook_ignore, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetRenderState_StencilFail", 0x35E980, 4, d3d_hook_ignore, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3DDevice_SetRenderState_YuvEnable", 0x35E9F0, 4, d3d_hook_ignore, 8B, 44, 24, 04, 56),
    D3D_HOOK("D3DDevice_SetRenderState_OcclusionCullEnable", 0x35EA20, 4, d3d_hook_ignore, 8B, 44, 24, 04, 56),
    D3D_HOOK("D3DDevice_SetRenderState_StencilCullEnable", 0x35EA90, 4, d3d_hook_ignore, 8B, 44, 24, 04, 56),
    D3D_HOOK("D3DDevice_SetRenderState_RopZCmpAlwaysRead", 0x35EB00, 4, d3d_hook_ignore, 8B, 44, 24, 04, A3),
    D3D_HOOK("D3DDevice_SetRenderState_RopZRead", 0x35EB20, 4, d3d_hook_ignore, 8B, 44, 24, 04, A3),
    D3D_HOOK("D3DDevice_SetRenderState_DoNotCullUncompressed", 0x35EB40, 4, d3d_hook_ignore, 8B, 44, 24, 04, A3),
    D3D_HOOK("D3DDevice_SetRenderState_MultiSampleMode", 0x35EB60, 4, d3d_hook_ignore, 8B, 44, 24, 04, 8B),
    D3D_HOOK("D3DDevice_SetRenderState_MultiSampleRenderTargetMode", 0x35EB90, 4, d3d_hook_ignore, 8B, 44, 24, 04, 8B),
    D3D_HOOK("D3DDevice_SetRenderState_MultiSampleAntiAlias", 0x35EBC0, 4, d3d_hook_ignore, 8B, 44, 24, 04, 56),
    D3D_HOOK("D3DDevice_SetRenderState_MultiSampleMask", 0x35EC40, 4, d3d_hook_ignore, 8B, 44, 24, 04, 8B),
    D3D_HOOK("D3DDevice_SetRenderState_SampleAlpha", 0x35EC90, 4, d3d_hook_ignore, 8B, 44, 24, 04, 56),
    D3D_HOOK("D3DDevice_DrawVerticesUP", 0x35EFE0, 16, D3DDevice_DrawVerticesUP, 55, 8B, EC, 83, EC),
    D3D_HOOK("D3DDevice_DrawIndexedVerticesUP", 0x35F150, 20, D3DDevice_DrawIndexedVerticesUP, 55, 8B, EC, 83, EC),
    D3D_HOOK("D3DDevice_DrawIndexedVertices", 0x35F330, 12, D3DDevice_DrawIndexedVertices, 55, 8B, EC, 83, EC),
    D3D_HOOK("D3DDevice_CreateVertexShader", 0x35FE00, 16, D3DDevice_CreateVertexShader, 51, 53, 55, 8B, 6C),
    D3D_HOOK("D3DDevice_SetVertexShaderConstant1Fast", 0x35FFC0, 0, D3DDevice_SetVertexShaderConstant1Fast, A1, 80, D9, 37, 00),
    D3D_HOOK("D3DDevice_SetVertexShaderConstantNotInlineFast", 0x3600C0, 4, D3DDevice_SetVertexShaderConstantNotInlineFast, 56, 57, 8B, 3D, 80),
    D3D_HOOK("D3DDevice_SetStreamSource", 0x360450, 12, D3DDevice_SetStreamSource, 8B, 0D, 78, D9, 37),
    D3D_HOOK("D3DDevice_SetShaderConstantMode", 0x360740, 4, d3d_hook_ignore, 8B, 44, 24, 04, A8),
    D3D_HOOK("D3DDevice_SetVertexShader", 0x3609B0, 4, D3DDevice_SetVertexShader, 51, 53, 8B, 5C, 24),
    D3D_HOOK("D3DDevice_SetGammaRamp", 0x361110, 8, d3d_hook_ignore, 53, 55, 8B, 6C, 24),
    D3D_HOOK("D3DDevice_SetTransform", 0x361230, 8, D3DDevice_SetTransform, 8B, 44, 24, 04, 8B),
    D3D_HOOK("D3DDevice_SetMaterial", 0x361420, 4, D3DDevice_SetMaterial, 56, 8B, 74, 24, 08),
    D3D_HOOK("D3DDevice_BlockUntilIdle?", 0x361600, 0, d3d_hook_ignore, E9, FB, 6C, 00, 00),
    D3D_HOOK("D3DDevice_InsertFence", 0x3619E0, 0, D3DDevice_InsertFence, 6A, 00, E8, 49, 65),
    D3D_HOOK("D3DDevice_SetRenderTarget", 0x362120, 8, D3DDevice_SetRenderTarget, 83, EC, 0C, 53, 55),
    D3D_HOOK("D3DDevice_GetBackBuffer2", 0x3624C0, 4, D3DDevice_GetBackBuffer2, 8B, 44, 24, 04, 83),
    D3D_HOOK("D3DDevice_GetRenderTarget2", 0x362BE0, 0, D3DDevice_GetRenderTarget2, A1, 78, D9, 37, 00),
    D3D_HOOK("D3DDevice_GetDepthStencilSurface2", 0x362C00, 0, D3DDevice_GetDepthStencilSurface2, A1, 78, D9, 37, 00),
    D3D_HOOK("D3DDevice_SetViewport", 0x362C20, 4, D3DDevice_SetViewport, 83, EC, 0C, 55, 8B),
    D3D_HOOK("D3DDevice_SetLight", 0x362E50, 8, D3DDevice_SetLight, 8B, 44, 24, 04, 83),
    D3D_HOOK("D3DDevice_LightEnable", 0x363110, 8, D3DDevice_LightEnable, 83, EC, 68, 53, 8B),
    D3D_HOOK("D3DDevice_SetTexture", 0x3632A0, 8, D3DDevice_SetTexture, 83, EC, 08, 53, 55),
    D3D_HOOK("D3DDevice_SetTile", 0x363B00, 8, d3d_hook_ignore, E8, FB, 47, 00, 00),
    D3D_HOOK("D3DResource_Release", 0x3648C0, 4, D3DResource_Release, 56, 8B, 74, 24, 08),
    D3D_HOOK("D3DResource_GetType", 0x364910, 4, D3DResource_GetType, 8B, 4C, 24, 04, 8B),
    D3D_HOOK("D3DResource_IsBusy", 0x3649A0, 4, d3d_hook_ignore, 8B, 4C, 24, 04, 8B),
    D3D_HOOK("D3DResource_Register", 0x364A50, 8, D3DResource_Register, 8B, 4C, 24, 04, 8B),
    D3D_HOOK("D3DResource_BlockUntilNotBusy", 0x364A80, 4, d3d_hook_ignore, E9, 9B, 38, 00, 00),
    D3D_HOOK("D3DDevice_CreateIndexBuffer2", 0x364CB0, 4, D3DDevice_CreateIndexBuffer2, 8B, 44, 24, 04, 68),
    D3D_HOOK("D3DVertexBuffer_Lock2", 0x364DC0, 8, D3DVertexBuffer_Lock2, 53, 8A, 5C, 24, 0C),
    D3D_HOOK("D3DDevice_Clear", 0x364F50, 24, D3DDevice_Clear, 83, EC, 38, 53, 55),
    D3D_HOOK("D3DDevice_Swap", 0x366050, 4, D3DDevice_Swap, 56, 8B, 35, 78, D9),
    D3D_HOOK("D3D_GetDeviceCount?", 0x366310, 4, D3D_GetDeviceCount, B8, 01, 00, 00, 00),
    D3D_HOOK("D3D_GetAdapterModeCount", 0x366350, 4, D3D_GetAdapterModeCount, 83, EC, 08, 53, 55),
    D3D_HOOK("D3D_EnumAdapterModes", 0x3663F0, 12, D3D_EnumAdapterModes, 83, EC, 08, 8B, 4C),
    D3D_HOOK("Direct3D_SetPushBufferSize?", 0x366820, 8, Direct3D_SetPushBufferSize, 8B, 44, 24, 04, 8B),
    D3D_HOOK("Direct3D_CreateDevice", 0x366840, 24, Direct3D_CreateDevice, A1, 40, 01, 38, 00),
    D3D_HOOK("D3DDevice_CreateTexture2", 0x366940, 28, D3DDevice_CreateTexture2, 56, 57, 33, D2, 8D),
    D3D_HOOK("D3DTexture_GetSurfaceLevel2", 0x366A10, 8, D3DTexture_GetSurfaceLevel2, 83, EC, 0C, 56, 8B),
    D3D_HOOK("D3DTexture_LockRect", 0x366A60, 20, D3DTexture_LockRect, 8B, 44, 24, 14, 8B),
    D3D_HOOK("D3DDevice_CreatePixelShader", 0x366B70, 8, D3DDevice_CreatePixelShader, 68, 00, 00, 80, 24),
    D3D_HOOK("D3DDevice_SetPixelShaderProgram", 0x366BE0, 4, D3DDevice_SetPixelShaderProgram, 8B, 54, 24, 04, 85),
    D3D_HOOK("D3DDevice_SetPixelShader", 0x367020, 4, D3DDevice_SetPixelShader, 51, 53, 8B, 1D, 78),
    D3D_HOOK("D3DDevice_SetPixelShaderConstant", 0x367220, 12, D3DDevice_SetPixelShaderConstant, 55, 8B, EC, 83, EC),
    D3D_HOOK("D3DSurface_GetDesc", 0x3676E0, 8, D3DSurface_GetDesc, 8B, 44, 24, 08, 8B),
};

// ---- the call log ----

static int d3d_call_log_limit;      // 1 with --trace, else 0
// 0 means that no swap has returned yet, which keeps the call log in its forced phase. It is
// stored, not incremented, so it follows whatever number the swap handler returns.
static uint32_t d3d_swaps_seen;     // what the last D3DDevice_Swap returned
// It only rises, and resetting the call counts leaves it alone, so forced lines are not granted a
// second time.
static uint32_t d3d_forced_lines;   // under d3d_lock

// The limit is compared with each record's own call number: 0 turns the log off, 1 logs a record's
// first call, and 3 would log its first three and mark the third.
void d3d_hook_set_call_log(int limit) { d3d_call_log_limit = limit; }

// "ecx=%x, edx=%x" for a record without stack arguments, else its stack
// arguments as every family's call log shows them.
static void d3d_format_args(const d3d_hook* h, const gate_frame* frame, char* text, size_t size) {
    // Records with stack arguments are shown as 32-bit words, so 12 argument bytes give 3 values.
    // A function that takes no arguments at all also has 0 here and shows its two registers.
    if (h->arg_bytes == 0)
        snprintf(text, size, "ecx=%x, edx=%x", frame->ecx, frame->edx);
    else
        hook_format_args(frame->args, h->arg_bytes / 4, text, size);
}

// Runs after the handler, since the line shows the result in eax. The arguments are therefore read
// from the frame as the handler left it.
static void d3d_call_log(const d3d_hook* h, const gate_frame* frame, uint32_t index, uint32_t call_number) {
    uint32_t limit = (uint32_t)d3d_call_log_limit;
    if (limit == 0) return;
    uint32_t swaps = __atomic_load_n(&d3d_swaps_seen, __ATOMIC_RELAXED);
    // The dispatcher stores the new swap count before it logs, so at the first swap's own line
    // swaps is already 1. The second test, on the returned 1, keeps that line in the forced phase.
    bool forced = swaps == 0 || (index == D3D_HOOK_SWAP && frame->eax == 1);
    bool within_limit = call_number <= limit;
    // A cheap test without the lock, so that the many calls that will not be logged cost neither
    // formatting nor locking. As the forced count never falls, a reading at the limit is final; a
    // reading below it may be out of date and is checked again under the lock.
    if (!(forced && __atomic_load_n(&d3d_forced_lines, __ATOMIC_RELAXED) < D3D_HOOK_FORCED_LINES) && !within_limit)
        return;
    // Formatted before the lock is taken, to hold the lock for as short a time as possible.
    char args[HOOK_ARGS_TEXT];
    d3d_format_args(h, frame, args, sizeof args);
    // Forced lines carry no mark, since more calls of the same record may follow them. Call
    // numbers run on across the first swap: with a limit of 1, a record called 40 times before it
    // has call 41 next and is not logged again.
    const char* suffix = !forced && call_number == limit ? " (further calls not logged)" : "";
    pthread_mutex_lock(&d3d_lock);
    // Threads racing for the last forced lines are settled here.
    bool log = within_limit || (forced && d3d_forced_lines < D3D_HOOK_FORCED_LINES);
    if (log && forced) d3d_forced_lines++;
    // Printed while the lock is held, so the forced count and the lines stay in step. This takes
    // the log lock inside d3d_lock, and no path may take the two the other way round.
    if (log) log_printf("[d3d] %s(%s) -> %x [from %08x]%s\n", h->name, args, frame->eax, frame->caller, suffix);
    pthread_mutex_unlock(&d3d_lock);
}

// ---- dispatch ----

void d3d_hook_dispatch(gate_frame* frame) {
    // The number comes from the gate frame and is checked before it indexes the table; the code
    // below relies on krnl_fatal not returning.
    uint32_t index = frame->number;
    if (index >= D3D_HOOK_COUNT) krnl_fatal(frame, "Direct3D hook %u out of range", index);
    d3d_hook* h = &d3d_hooks[index];
    // The handler runs without d3d_lock, as D3DDevice_Swap needs that lock and would block on
    // itself. Its result must be in eax before the steps below, which take the swap count and the
    // logged value from there.
    frame->eax = h->handler(frame, frame->args);
    // The atomic add returns the old value, so adding 1 gives this call its own number. When
    // threads race on one record, exactly one of them gets number 1 and with it the first-call
    // line.
    uint32_t call_number = __atomic_fetch_add(&h->calls_total, 1, __ATOMIC_RELAXED) + 1;
    // Counted after the handler, so a swap handler reading the frame's counts does not see its own
    // call, which the reset below then clears with the rest.
    __atomic_fetch_add(&h->calls_frame, 1, __ATOMIC_RELAXED);
    if (index == D3D_HOOK_SWAP) {
        // The swap has read this frame's counts; the next frame starts at 0.
        for (d3d_hook& r : d3d_hooks) __atomic_exchange_n(&r.calls_frame, 0, __ATOMIC_RELAXED);
        __atomic_store_n(&d3d_swaps_seen, frame->eax, __ATOMIC_RELAXED);
    }
    d3d_call_log(h, frame, index, call_number);
}

// ---- installation ----

static void d3d_hook_site(uint32_t index, hook_site* out) {
    // The site points at the name and entry bytes in the static table, which outlives it. The
    // index is not checked here and must be below D3D_HOOK_COUNT.
    const d3d_hook* h = &d3d_hooks[index];
    *out = {h->name, "D3D8", h->guest_address, h->arg_bytes, h->entry_bytes};
}

// Once the stub block exists: the render state at its defaults, and the
// statistics hung on the swap (with --stats also on the pad reads).
static void d3d_hooks_block_ready(void) {
    d3d_state_reset_render();
    d3d_stats_install();
}

static const hook_family d3d_family = {
    "[d3d]", "D3D8", "code does not match the expected entry bytes", D3D_HOOK_COUNT, gate_d3d, d3d_hook_site,
    d3d_hooks_block_ready, 0,
};

// The dispatcher is set before any entry point is patched, so the first replaced call already
// finds it. A negative result from hook_install is returned as 0, without the summary line, so 0
// means either a failure or that nothing was replaced.
int d3d_hooks_install(patch_lookup_fn lookup) {
    gate_set_dispatcher(GATE_D3D, d3d_hook_dispatch);
    int applied = hook_install(&d3d_family, lookup);
    if (applied < 0) return 0;
    log_printf("[d3d] %d of %d D3D8 entry points replaced\n", applied, D3D_HOOK_COUNT);
    return applied;
}

// ---- the table for diagnostics ----

size_t d3d_hook_call_list(int per_frame, char* text, size_t size, uint32_t* total) {
    // The total covers every record, even those the text has no room for. A record is appended
    // only while the length is at most D3D_HOOK_CALL_LIST, and records with no calls are left out.
    // With a size of 0 the text is not touched, the result is 0 and the total is still given. The
    // counts are loaded one by one without a lock, so calls made meanwhile may be only partly
    // included.
    size_t len = 0;
    uint32_t sum = 0;
    if (size) text[0] = 0;
    for (const d3d_hook& h : d3d_hooks) {
        uint32_t calls = __atomic_load_n(per_frame ? &h.calls_frame : &h.calls_total, __ATOMIC_RELAXED);
        sum += calls;
        if (calls && len <= D3D_HOOK_CALL_LIST && size) len = log_crash_append(text, len, size, " %s=%u", h.name, calls);
    }
    if (total) *total = sum;
    return len;
}

int d3d_hook_count(void) { return D3D_HOOK_COUNT; }

const d3d_hook* d3d_hook_record(int index) {
    // The cast lets one comparison reject both ends: -1 becomes 4294967295, which is not below the
    // count.
    return (unsigned)index < D3D_HOOK_COUNT ? &d3d_hooks[index] : 0;
}

// These four give null or 0 for an index out of range. For the argument bytes 0 is also a valid
// answer, so a caller that must tell the two apart should use d3d_hook_record.
const char* d3d_hook_name(int index) { return d3d_hook_record(index) ? d3d_hooks[index].name : 0; }
uint32_t d3d_hook_guest_address(int index) { return d3d_hook_record(index) ? d3d_hooks[index].guest_address : 0; }
uint32_t d3d_hook_arg_bytes(int index) { return d3d_hook_record(index) ? d3d_hooks[index].arg_bytes : 0; }
const uint8_t* d3d_hook_entry_bytes(int index) { return d3d_hook_record(index) ? d3d_hooks[index].entry_bytes : 0; }

// An index out of range is ignored. The dispatcher reads the handler without a lock and calls it
// without a null check, so pass a real function and change it while no other thread can be in a
// hook. A wrapper must fetch the old handler from the record first, as it is not returned.
void d3d_hook_set_handler(int index, d3d_handler handler) {
    if ((unsigned)index < D3D_HOOK_COUNT) d3d_hooks[index].handler = handler;
}

// Call numbers start again at 1, so with tracing on, the next call of each record is logged as a
// first call once more. The swap count seen by the log is kept.
void d3d_hook_reset_counts(void) {
    for (d3d_hook& h : d3d_hooks) {
        __atomic_store_n(&h.calls_total, 0, __ATOMIC_RELAXED);
        __atomic_store_n(&h.calls_frame, 0, __ATOMIC_RELAXED);
    }
}

// ---- the start sequence's turn ----

void d3d_start(patch_lookup_fn lookup) {
    // With no_hle_d3d set nothing is patched and the game's own Direct3D code stays in place. The
    // log limit is set before the install, so that even the first replaced call can be logged.
    const run_options* o = options_get();
    if (o->no_hle_d3d) return;
    d3d_hook_set_call_log(o->trace ? 1 : 0);
    d3d_hooks_install(lookup);
}
