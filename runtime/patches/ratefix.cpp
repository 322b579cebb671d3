// The rate fixes: constants tuned for the game's 30 Hz rhythm, corrected for
// 60 presented frames a second. Every record is checked before it is written.
#include "patches/ratefix.h"

#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "core/options.h"
#include "core/patch.h"

// Builds a list of byte patches for the title's memory and writes each one only where the bytes
// found there equal the record's expected ones. ratefix_apply passes the options on,
// ratefix_build_records picks from this table and adds the spray record, and ratefix_apply_records
// checks, writes and fills the report that is then logged. The first three entries go in at either
// world rate and the last two need the 60 Hz world, so the order here matters to the code that
// picks and names them by index.
static const ratefix_patch ratefix_sites[5] = {
    {"lockpick", 0xE0FD0, {0xF3, 0x0F, 0x10, 0x05, 0x58, 0xB6, 0x41, 0x00}, 8, {{0xE0FD4, 4, {0xEC, 0xBF, 0x41, 0x00}}, {}, {}}},
    {"arrow fall", 0xE036E, {0xF3, 0x0F, 0x10, 0x05, 0x70, 0x01, 0x41, 0x00}, 8, {{0xE0372, 4, {0xE0, 0x4D, 0x42, 0x00}}, {}, {}}},
    {"arrow rise", 0xE038C, {0xF3, 0x0F, 0x10, 0x05, 0x14, 0x04, 0x41, 0x00}, 8, {{0xE0390, 4, {0xC8, 0xFF, 0x40, 0x00}}, {}, {}}},
    {"graffiti cursor", 0x193B5A, {0x83, 0xF8, 0x1E, 0x72, 0x05, 0xB8, 0x1E, 0x00, 0x00, 0x00}, 10,
     {{0x193B5C, 1, {0x0F}}, {0x193B60, 4, {0x0F, 0x00, 0x00, 0x00}}, {}}},
    {"graffiti off-path", 0x193CBA, {0x83, 0xBE, 0xFC, 0x04, 0x00, 0x00, 0x04, 0x0F, 0x86}, 9, {{0x193CC0, 1, {0x09}}, {}, {}}},
};

// Three groups of 12 bytes start at this address, each a time, a step and a rate. Only the times
// are rewritten; the steps and rates just make the match stricter.
static const uint32_t ratefix_spray_address = 0x45D57C;
static const uint32_t ratefix_spray_times[3] = {13000, 11000, 9500};
static const uint32_t ratefix_spray_steps[3] = {500, 600, 500};
static const float ratefix_spray_rates[3] = {0.05f, 0.07f, 0.073f};

// A write must lie wholly inside the bytes that were compared, so nothing unchecked is
// overwritten. The sums are 64-bit so that an address near the top of the 32-bit range cannot
// wrap. For lockpick, 0xE0FD4 + 4 = 0xE0FD8 equals 0xE0FD0 + 8, which just fits.
static int ratefix_write_valid(const ratefix_patch* r, const ratefix_write* w) {
    if (w->length != 1 && w->length != 4) return 0;
    return w->address >= r->address && (uint64_t)w->address + w->length <= (uint64_t)r->address + r->expected_length;
}

static int ratefix_record_valid(const ratefix_patch* r) {
    if (r->expected_length > 36) return 0;
    if (!ratefix_write_valid(r, &r->writes[0])) return 0;
    // A zero length ends the list: the third write is not looked at, and the write loop stops at
    // the same place.
    if (r->writes[1].length == 0) return 1;
    if (!ratefix_write_valid(r, &r->writes[1])) return 0;
    return r->writes[2].length == 0 || ratefix_write_valid(r, &r->writes[2]);
}

int ratefix_apply_records(const ratefix_patch* records, int count, int enabled, uintptr_t guest_base, char* report, size_t size) {
    if (!enabled) {
        snprintf(report, size, "[ratefix] disabled (--no-rate-fixes): title runs its per-frame HUD steps and spray time unchanged");
        return 0;
    }
    patch_report lists;
    patch_report_init(&lists);
    for (int i = 0; i < count; i++) {
        const ratefix_patch* r = &records[i];
        // A title without the range mapped simply does not match.
        bool match = ratefix_record_valid(r) && patch_matches(guest_base + r->address, r->expected, r->expected_length);
        if (match)
            for (int k = 0; k < 3 && r->writes[k].length; k++)
                patch_replace(guest_base + r->writes[k].address, 0, r->writes[k].bytes, r->writes[k].length);
        patch_report_add(&lists, match, r->name, match ? r->writes[0].address : r->address);
    }
    char text[2 * PATCH_LIST_MAX + 64];
    patch_report_format(&lists, text, sizeof text);
    snprintf(report, size, "[ratefix] %s", text);
    return lists.applied_count;
}

int ratefix_spray_time_record(int percentage, ratefix_patch* out) {
    if (percentage <= 100 || percentage > 200) return 0;
    // The record keeps a pointer to this buffer, so the next call that builds a record renames
    // this one too.
    static char name[32];
    snprintf(name, sizeof name, "spray time %d%%", percentage);
    memset(out, 0, sizeof *out);
    out->name = name;
    out->address = ratefix_spray_address;
    out->expected_length = 36;
    for (int g = 0; g < 3; g++) {
        uint8_t* e = out->expected + g * 12;
        memcpy(e, &ratefix_spray_times[g], 4);
        memcpy(e + 4, &ratefix_spray_steps[g], 4);
        memcpy(e + 8, &ratefix_spray_rates[g], 4);
        // Rounded to the nearest unit; at 150 percent 9500 becomes (1425000 + 50) / 100 = 14250.
        uint32_t v = (ratefix_spray_times[g] * (uint32_t)percentage + 50) / 100;
        out->writes[g].address = ratefix_spray_address + (uint32_t)g * 12;
        out->writes[g].length = 4;
        memcpy(out->writes[g].bytes, &v, 4);
    }
    return 1;
}

int ratefix_build_records(int percentage, int sim60_applied, ratefix_patch* out, int capacity) {
    int n = 0;
    for (int i = 0; i < 5 && n < capacity; i++)
        if (i < 3 || sim60_applied) out[n++] = ratefix_sites[i];
    // The room test has to come first, since the call writes to out[n]. At 150 percent the list
    // holds four records without the 60 Hz world and six with it; at 100 there is no spray record.
    if (n < capacity && ratefix_spray_time_record(percentage, &out[n])) n++;
    return n;
}

int ratefix_apply_all(int enabled, int percentage, int sim60_applied, uintptr_t guest_base, char* report, size_t size) {
    ratefix_patch records[RATEFIX_MAX_RECORDS];
    int count = ratefix_build_records(percentage, sim60_applied, records, RATEFIX_MAX_RECORDS);
    int n = ratefix_apply_records(records, count, enabled, guest_base, report, size);
    if (enabled && !sim60_applied) {
        size_t len = strlen(report);
        if (len < size)
            snprintf(report + len, size - len, "; sim60 only (30 Hz world, title bytes kept): %s, %s", ratefix_sites[3].name,
                     ratefix_sites[4].name);
    }
    return n;
}

void ratefix_apply(int sim60_applied) {
    const run_options* o = options_get();
    char report[1024];
    ratefix_apply_all(o->rate_fixes, o->spray_time, sim60_applied, 0, report, sizeof report);
    log_printf("%s\n", report);
}

int ratefix_parse_spray_time(const char* text, int* percent) {
    size_t n = strlen(text);
    // Three digits at most keep v below 1000, and a sign, space or point fails the strspn test.
    if (n < 1 || n > 3 || strspn(text, "0123456789") != n) return 0;
    int v = 0;
    for (size_t i = 0; i < n; i++) v = v * 10 + (text[i] - '0');
    if (v < 100 || v > 200) return 0;
    *percent = v;
    return 1;
}
