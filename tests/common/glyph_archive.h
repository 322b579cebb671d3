// The game's archive index (XBoxWad.idx) and pack files with a glyph-rect
// table, written from the format for the tests of the button icons: the
// index reader's unit tables, the Direct3D layer's table and the game folder
// of the atlas title (tools/glyph_archive).
//
// XBoxWad.idx, little-endian words: pack count, entry count, a word not
// read, pack table offset, entry table offset; pack records of 36 bytes (a
// NUL-padded name of up to 32 characters, 4 bytes not read); entry records
// of 16 bytes (pack index << 24 | offset in KiB, size, a word not read, key).
// The glyph-rect table: {count, 94, 0, 0}, then count rects of four floats.
#pragma once
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace glyph_archive {

enum : uint32_t {
    TABLE_KEY = 0x4CFC9C5Cu,
    TABLE_AT = 549348,   // where a reader looks for the table first
};

inline void put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    if (b->size() < at + 4) b->resize(at + 4);
    memcpy(b->data() + at, &v, 4);
}

inline void put_float(std::vector<uint8_t>* b, size_t at, float v) {
    uint32_t w;
    memcpy(&w, &v, 4);
    put32(b, at, w);
}

inline void place(std::vector<uint8_t>* b, size_t at, const std::vector<uint8_t>& what) {
    if (b->size() < at + what.size()) b->resize(at + what.size());
    memcpy(b->data() + at, what.data(), what.size());
}

// A table of the given rects (four floats each: u0, v0, u1, v1).
inline std::vector<uint8_t> table_of(const std::vector<float>& rects) {
    std::vector<uint8_t> t;
    put32(&t, 0, (uint32_t)(rects.size() / 4));
    put32(&t, 4, 94);
    put32(&t, 8, 0);
    put32(&t, 12, 0);
    for (size_t i = 0; i < rects.size(); i++) put_float(&t, 16 + 4 * i, rects[i]);
    return t;
}

// A table of count rects, rect i {i, i, i + 1, i + 1} / 4096.
inline std::vector<uint8_t> table_bytes(uint32_t count) {
    std::vector<float> rects;
    for (uint32_t i = 0; i < count; i++)
        for (uint32_t k = 0; k < 4; k++) rects.push_back((float)(i + k / 2) / 4096.0f);
    return table_of(rects);
}

struct entry {
    uint32_t location, size, key;
};

inline uint32_t location(uint32_t pack, uint32_t kib) { return pack << 24 | kib; }

// An index of these packs (their table at byte 20) and entries (after it).
inline std::vector<uint8_t> index_bytes(const std::vector<std::string>& packs, const std::vector<entry>& entries) {
    const uint32_t t = 20, e = t + 36 * (uint32_t)packs.size();
    std::vector<uint8_t> b(e + 16 * entries.size(), 0);
    put32(&b, 0, (uint32_t)packs.size());
    put32(&b, 4, (uint32_t)entries.size());
    put32(&b, 8, 0xDEADBEEF);
    put32(&b, 12, t);
    put32(&b, 16, e);
    for (size_t i = 0; i < packs.size(); i++)
        memcpy(b.data() + t + 36 * i, packs[i].data(), packs[i].size() > 32 ? 32 : packs[i].size());
    for (size_t i = 0; i < entries.size(); i++) {
        put32(&b, e + 16 * i, entries[i].location);
        put32(&b, e + 16 * i + 4, entries[i].size);
        put32(&b, e + 16 * i + 8, 0xFFFFFFFF);
        put32(&b, e + 16 * i + 12, entries[i].key);
    }
    return b;
}

// A pack of 3 KiB of other data, then the table's entry with the table
// table_at bytes in; its size in *entry_size.
inline std::vector<uint8_t> pack_bytes(const std::vector<uint8_t>& table, uint32_t table_at, uint32_t* entry_size) {
    std::vector<uint8_t> p(3072, 0x5A);
    std::vector<uint8_t> entry(table_at, 0);
    place(&entry, table_at, table);
    place(&p, 3072, entry);
    *entry_size = (uint32_t)entry.size();
    return p;
}

// The index of a game folder whose second pack, pack_name, holds the table
// entry 3 KiB in, behind an entry of another key.
inline std::vector<uint8_t> game_index(uint32_t entry_size, const std::string& pack_name = "paks\\global.pak") {
    return index_bytes({"sound.pak", pack_name},
                       {{location(1, 0), 1024, 0x12345678}, {location(1, 3), entry_size, TABLE_KEY}});
}

}  // namespace glyph_archive
