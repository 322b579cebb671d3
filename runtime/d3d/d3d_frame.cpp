// The frame records, their pool and the one-slot mailbox (see d3d_frame.h).
//
// Pixel buffers: one spare buffer (frame_spare_pixels) passes between the
// two sides and is reused only at the same size; the back-buffer copy is
// reallocated only when the back buffer's size changes; a list keeps one
// image buffer through the pool. Image sizes are bounded by what a linear
// size word can describe (4096 x 4096), so that words the game can write
// cannot make their arithmetic wrap.
#include "d3d/d3d_frame.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "core/host.h"
#include "d3d/d3d_resource.h"
#include "d3d/d3d_swap.h"
#include "d3d/vp_jobs.h"

enum : uint32_t { FRAME_IMAGE_MAX_PIXELS = 4096u * 4096u, FRAME_POOL_LISTS = 2 };

frame_ops frame_ops_recording;

// Under d3d_lock, every one of these.
static frame_ops frame_ops_pool[FRAME_POOL_LISTS];
static uint32_t frame_ops_pool_count;

struct frame_pixels {
    uint32_t* pixels;
    uint32_t bytes;
};
static frame_pixels frame_spare_pixels;

struct frame_mailbox_slot {
    uint32_t* pixels;
    uint32_t width, height;
    uint32_t frame_number;
    frame_ops ops;
    double pad_read[2];   // first read, sample age
    double swap_time;
};
static frame_mailbox_slot frame_mailbox;
static uint32_t frame_mailbox_index;   // always 0: one slot
static uint32_t frame_mailbox_pending_count, frame_mailbox_presented, frame_mailbox_dropped;

struct frame_image {
    uint32_t* pixels;
    uint32_t width, height;
    uint32_t frame_number;
};
// The swap's own copy of the back buffer, and the copied-frame counter that
// numbers every frame whose copy was made.
static frame_image d3d_back_buffer_copy;
static uint32_t d3d_copied_frames;
// What the present step showed last (kept with --dump-frame).
static frame_image present_last_image;

static pthread_cond_t d3d_frame_cond;
static pthread_once_t d3d_frame_once = PTHREAD_ONCE_INIT;

static void d3d_frame_init_cond(void) { host_cond_init(&d3d_frame_cond); }
static void d3d_frame_init(void) { pthread_once(&d3d_frame_once, d3d_frame_init_cond); }

// ---- the clock ----

static const d3d_frame_clock d3d_host_clock = {host_now, host_sleep_until, host_cond_wait_until};
static const d3d_frame_clock* d3d_clock = &d3d_host_clock;

const d3d_frame_clock* d3d_frame_clock_get(void) { return d3d_clock; }
void d3d_frame_set_clock(const d3d_frame_clock* clock) { d3d_clock = clock ? clock : &d3d_host_clock; }

// ---- op lists ----

// The capacity that holds need, doubling from first; 0 when it would not
// fit an allocation of this process.
static uint32_t frame_grown(uint32_t capacity, uint64_t need, uint32_t first, uint32_t item) {
    uint64_t c = capacity ? capacity : first;
    while (c < need) c *= 2;
    return c * item <= 0x40000000ull ? (uint32_t)c : 0;
}

bool frame_grow(void** array, uint32_t* capacity, uint64_t need, uint32_t first, uint32_t item) {
    if (need <= *capacity) return true;
    uint32_t c = frame_grown(*capacity, need, first, item);
    void* p = c ? realloc(*array, (size_t)c * item) : 0;
    if (!p) return false;
    *array = p;
    *capacity = c;
    return true;
}

int frame_ops_reserve(frame_ops* list, uint32_t vertices, uint32_t indices) {
    uint64_t need_vertices = (uint64_t)list->vertex_count + vertices + FRAME_OPS_VERTEX_RESERVE;
    uint64_t need_indices = (uint64_t)list->index_count + indices + FRAME_OPS_INDEX_RESERVE;
    if (need_vertices > list->vertex_capacity) {
        // Queued vertex-program jobs write into the array: it moves only once they are done.
        vp_jobs_drain();
        if (!frame_grow((void**)&list->vertices, &list->vertex_capacity, need_vertices, FRAME_OPS_FIRST_VERTICES,
                        sizeof(frame_vertex)))
            return -1;
    }
    if (!frame_grow((void**)&list->indices, &list->index_capacity, need_indices, FRAME_OPS_FIRST_INDICES,
                    sizeof(uint32_t)))
        return -1;
    return 0;
}

frame_op* frame_ops_append(frame_ops* list) {
    if (!frame_grow((void**)&list->ops, &list->op_capacity, (uint64_t)list->op_count + 1, FRAME_OPS_FIRST_OPS,
                    sizeof(frame_op)))
        return 0;
    frame_op* op = &list->ops[list->op_count++];
    memset(op, 0, sizeof *op);
    return op;
}

// Rows of width pixels, pitch bytes apart, into a tight image.
static void frame_copy_rows(uint32_t* out, const uint32_t* rows, uint32_t width, uint32_t height, uint32_t pitch) {
    for (uint32_t y = 0; y < height; y++)
        memcpy(out + (size_t)y * width, (const uint8_t*)rows + (size_t)y * pitch, (size_t)width * 4);
}

int frame_ops_capture_base(frame_ops* list) {
    d3d_pixels32 p;
    if (!d3d_surface_pixels32(d3d_buffers.back_buffer, &p) || (uint64_t)p.width * p.height > FRAME_IMAGE_MAX_PIXELS)
        return -1;
    uint32_t bytes = p.width * p.height * 4;
    if (!list->base_image || list->base_capacity < bytes) {
        if (list->spare_image && list->spare_capacity >= bytes) {
            free(list->base_image);
            list->base_image = list->spare_image;
            list->base_capacity = list->spare_capacity;
            list->spare_image = 0;
            list->spare_capacity = 0;
        } else {
            uint32_t* image = (uint32_t*)realloc(list->base_image, bytes);
            if (!image) return -1;
            list->base_image = image;
            list->base_capacity = bytes;
        }
    }
    frame_copy_rows(list->base_image, p.pixels, p.width, p.height, p.pitch);
    return 0;
}

static void frame_ops_free(frame_ops* list) {
    free(list->ops);
    free(list->vertices);
    free(list->indices);
    free(list->base_image);
    free(list->spare_image);
}

void frame_ops_recycle(frame_ops* list) {
    if (frame_ops_pool_count == FRAME_POOL_LISTS) {
        frame_ops_free(list);
    } else {
        frame_ops kept = {};
        kept.ops = list->ops;
        kept.op_capacity = list->op_capacity;
        kept.vertices = list->vertices;
        kept.vertex_capacity = list->vertex_capacity;
        kept.indices = list->indices;
        kept.index_capacity = list->index_capacity;
        // One image stays, as the spare: the base image when there is one.
        if (list->base_image) {
            kept.spare_image = list->base_image;
            kept.spare_capacity = list->base_capacity;
            free(list->spare_image);
        } else {
            kept.spare_image = list->spare_image;
            kept.spare_capacity = list->spare_capacity;
        }
        frame_ops_pool[frame_ops_pool_count++] = kept;
    }
    memset(list, 0, sizeof *list);
}

void frame_ops_start(frame_ops* list) {
    if (frame_ops_pool_count)
        *list = frame_ops_pool[--frame_ops_pool_count];
    else
        memset(list, 0, sizeof *list);
}

// ---- the mailbox ----

static void frame_spare_keep(uint32_t* pixels, uint32_t bytes) {
    free(frame_spare_pixels.pixels);
    frame_spare_pixels = {pixels, bytes};
}

// Waits while a frame is pending, until it is taken or the deadline passes.
static void frame_wait_for_take(const struct timespec* deadline) {
    while (frame_mailbox_pending_count == 1)
        if (d3d_clock->wait_until(&d3d_frame_cond, &d3d_lock, deadline) != 0) break;
}

int frame_mailbox_take(frame_taken* current) {
    d3d_frame_init();
    if (frame_mailbox_pending_count != 1) return 0;
    if (current->pixels) frame_spare_keep(current->pixels, current->bytes);
    frame_ops_recycle(&current->ops);
    frame_mailbox_slot* s = &frame_mailbox;
    *current = {s->pixels, s->width * s->height * 4, s->width, s->height, s->frame_number, s->ops,
                s->pad_read[0], s->pad_read[1], s->swap_time};
    memset(s, 0, sizeof *s);
    frame_mailbox_index = 0;
    frame_mailbox_pending_count--;
    pthread_cond_broadcast(&d3d_frame_cond);
    return 1;
}

void frame_mailbox_post(frame_ops* recorded, const struct timespec* deadline, double pad_read, double pad_age,
                        double swap_time) {
    d3d_frame_init();
    frame_mailbox_slot* s = &frame_mailbox;
    if (frame_mailbox_pending_count) {
        frame_wait_for_take(deadline);
        if (frame_mailbox_pending_count) {
            frame_spare_keep(s->pixels, s->width * s->height * 4);
            frame_ops_recycle(&s->ops);
            memset(s, 0, sizeof *s);
            frame_mailbox_pending_count--;
            frame_mailbox_dropped++;
        }
    }
    const frame_image* copy = &d3d_back_buffer_copy;
    uint32_t bytes = copy->width * copy->height * 4;
    uint32_t* pixels;
    if (frame_spare_pixels.pixels && frame_spare_pixels.bytes == bytes) {
        pixels = frame_spare_pixels.pixels;
        frame_spare_pixels = {};
    } else {
        frame_spare_keep(0, 0);
        pixels = (uint32_t*)malloc(bytes);
    }
    if (!pixels) {
        frame_ops_recycle(recorded);
        frame_mailbox_dropped++;
        return;
    }
    memcpy(pixels, copy->pixels, bytes);
    *s = {pixels, copy->width, copy->height, d3d_copied_frames, *recorded, {pad_read, pad_age}, swap_time};
    memset(recorded, 0, sizeof *recorded);
    frame_mailbox_index = 0;
    // The game runs at most one frame ahead: wait until this one is taken.
    if (frame_mailbox_pending_count++ == 0) frame_wait_for_take(deadline);
}

void frame_mailbox_count_presented(void) { frame_mailbox_presented++; }

void frame_mailbox_counts_locked(uint32_t* presented, uint32_t* dropped) {
    *presented = __atomic_load_n(&frame_mailbox_presented, __ATOMIC_RELAXED);
    *dropped = __atomic_load_n(&frame_mailbox_dropped, __ATOMIC_RELAXED);
}

void d3d_frame_mailbox_counts(uint32_t* presented, uint32_t* dropped) {
    pthread_mutex_lock(&d3d_lock);
    frame_mailbox_counts_locked(presented, dropped);
    pthread_mutex_unlock(&d3d_lock);
}

uint32_t frame_mailbox_pending(void) {
    pthread_mutex_lock(&d3d_lock);
    uint32_t n = frame_mailbox_pending_count;
    pthread_mutex_unlock(&d3d_lock);
    return n;
}

// ---- the back-buffer copy and the shown image ----

// The image's buffer for width x height pixels, reallocated only when the
// size changes; false (the image then empty) when the size is 0, above the
// bound or cannot be had.
static bool frame_image_fit(frame_image* image, uint32_t width, uint32_t height) {
    if (image->width != width || image->height != height) {
        free(image->pixels);
        uint64_t pixels = (uint64_t)width * height;
        image->pixels = pixels && pixels <= FRAME_IMAGE_MAX_PIXELS ? (uint32_t*)malloc((size_t)pixels * 4) : 0;
        image->width = image->pixels ? width : 0;
        image->height = image->pixels ? height : 0;
    }
    return image->pixels != 0;
}

// A new heap copy of the image's pixels; null for an empty image or no memory.
static uint32_t* frame_image_copy(const frame_image* image) {
    size_t bytes = (size_t)image->width * image->height * 4;
    uint32_t* out = image->pixels ? (uint32_t*)malloc(bytes) : 0;
    if (out) memcpy(out, image->pixels, bytes);
    return out;
}

int frame_copy_back_buffer(uint32_t width, uint32_t height, const uint32_t* rows, uint32_t pitch,
                           uint32_t clear_colour) {
    if (!width || !height || (uint64_t)width * height > FRAME_IMAGE_MAX_PIXELS) return 0;
    frame_image* copy = &d3d_back_buffer_copy;
    if (!frame_image_fit(copy, width, height)) return 0;
    if (rows) {
        frame_copy_rows(copy->pixels, rows, width, height, pitch);
    } else {
        for (uint32_t i = 0; i < width * height; i++) copy->pixels[i] = clear_colour;
    }
    d3d_copied_frames++;
    return 1;
}

void d3d_keep_shown_image(const uint32_t* image, uint32_t width, uint32_t height, uint32_t frame_number) {
    frame_image* last = &present_last_image;
    if (!frame_image_fit(last, width, height)) return;
    memcpy(last->pixels, image, (size_t)width * height * 4);
    last->frame_number = frame_number;
}

uint32_t* d3d_last_frame_copy(uint32_t* width, uint32_t* height) {
    uint32_t* out = 0;
    *width = *height = 0;
    pthread_mutex_lock(&d3d_lock);
    const frame_image* last = &present_last_image;
    const frame_image* from =
        last->pixels && last->frame_number == d3d_copied_frames ? last : &d3d_back_buffer_copy;
    if (d3d_back_buffer_copy.pixels) out = frame_image_copy(from);
    if (out) {
        *width = from->width;
        *height = from->height;
    }
    pthread_mutex_unlock(&d3d_lock);
    return out;
}

uint32_t* d3d_shown_image_copy(uint32_t* width, uint32_t* height, uint32_t* frame_number) {
    uint32_t* out = 0;
    *width = *height = *frame_number = 0;
    pthread_mutex_lock(&d3d_lock);
    const frame_image* from = present_last_image.pixels ? &present_last_image : &d3d_back_buffer_copy;
    out = frame_image_copy(from);
    if (out) {
        *width = from->width;
        *height = from->height;
        *frame_number = from == &present_last_image ? from->frame_number : d3d_swap_count();
    }
    pthread_mutex_unlock(&d3d_lock);
    return out;
}

// ---- test seam ----

void d3d_frame_reset(void) {
    d3d_frame_init();
    pthread_mutex_lock(&d3d_lock);
    frame_ops_free(&frame_ops_recording);
    frame_ops_free(&frame_mailbox.ops);
    free(frame_mailbox.pixels);
    for (uint32_t i = 0; i < frame_ops_pool_count; i++) frame_ops_free(&frame_ops_pool[i]);
    free(frame_spare_pixels.pixels);
    free(d3d_back_buffer_copy.pixels);
    free(present_last_image.pixels);
    memset(&frame_ops_recording, 0, sizeof frame_ops_recording);
    memset(&frame_mailbox, 0, sizeof frame_mailbox);
    frame_ops_pool_count = 0;
    frame_spare_pixels = {};
    d3d_back_buffer_copy = {};
    present_last_image = {};
    d3d_copied_frames = 0;
    frame_mailbox_index = frame_mailbox_pending_count = frame_mailbox_presented = frame_mailbox_dropped = 0;
    pthread_mutex_unlock(&d3d_lock);
}
