// The "x11" backend: a plain Xlib window showing CPU frames with XPutImage,
// and X key, button and pointer events turned into key-map events, with a
// pointer grab for mouse look. Xlib is loaded at run time and its functions
// are looked up one by one; the headers give only the types. It has no
// Vulkan surface (frames are read back) and no game controllers.
//
// States: unloaded -> init -> window mapped -> shutdown (back to unloaded
// but for the library, which stays loaded). Pointer: free <-> grabbed (a
// click or F1 grabs; F1, Escape or focus out release).
#include <stddef.h>
#include <string.h>

#include "core/host.h"
#include "core/log.h"
#include "input/keymap.h"
#include "input/pad.h"
#include "render/video.h"

// Xlib's macros (None, Bool, Status ...) stay inside this file.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

// The values are sums of Xlib mask bits: 0x22004F is key press and release (0x3), button press and
// release (0xC), pointer motion (0x40), structure (0x20000) and focus change (0x200000). The grab
// mask keeps just the 0x4C part, since XGrabPointer takes pointer events only.
enum : long {
    VIDEO_X11_EVENTS = 0x22004F,       // keys, buttons, motion, structure, focus
    VIDEO_X11_GRAB_EVENTS = 0x4C,      // buttons and motion
};
// These two keys are handled in video_x11_key and do not reach the key map.
enum : unsigned long {
    VIDEO_X11_ESCAPE = 0xFF1B,
    VIDEO_X11_F1 = 0xFFBE,
};

// Names that must all be found, or loading fails. The list is expanded once to declare the
// pointers and once to look them up, so a new Xlib call is added here alone.
#define VIDEO_X11_REQUIRED(X)                                                                              \
    X(XOpenDisplay) X(XDefaultScreen) X(XDefaultVisual) X(XDefaultDepth) X(XDefaultGC) X(XRootWindow)     \
    X(XBlackPixel) X(XCreateSimpleWindow) X(XStoreName) X(XSelectInput) X(XInternAtom) X(XSetWMProtocols) \
    X(XMapWindow) X(XResizeWindow) X(XCreateImage) X(XPutImage) X(XFree) X(XFlush) X(XPending)            \
    X(XNextEvent) X(XPeekEvent) X(XLookupKeysym) X(XDestroyWindow) X(XCloseDisplay)
// Names that may be missing: their pointers then stay null, the blank cursor is not made and the
// pointer is never grabbed.
#define VIDEO_X11_MOUSE(X)                                                                                 \
    X(XGrabPointer) X(XUngrabPointer) X(XWarpPointer) X(XCreateBitmapFromData) X(XCreatePixmapCursor)

static struct {
// The type comes from the header's declaration. The :: is needed because the member has the same
// name as the function, and decltype does not evaluate its operand, so nothing has to be linked
// against libX11.
#define VIDEO_X11_DECLARE(name) decltype(&::name) name;
    VIDEO_X11_REQUIRED(VIDEO_X11_DECLARE)
    VIDEO_X11_MOUSE(VIDEO_X11_DECLARE)
    VIDEO_X11_DECLARE(XkbSetDetectableAutoRepeat)
#undef VIDEO_X11_DECLARE
} x;

static struct {
    // Kept across shutdown, so a later init does not load the library again.
    void* library;
    Display* display;
    int screen;
    Visual* visual;
    int depth;
    GC gc;
    Window window;
    // The size last asked for by init or present; mouse look takes its centre from it.
    int32_t width, height;
    Cursor blank;                  // 0: mouse look unavailable
    int grabbed;
    // The position the next motion event is measured from, in window pixels.
    int last_x, last_y;
    int warped;                    // the pointer was warped; its own motion event is still to come
    // Set while the key is held, so that a repeated press does not toggle or quit again.
    int escape_down, f1_down;
    int filter_repeat;             // pair up release/press of the server's auto-repeat here
} win;

static int video_x11_load(void) {
    if (!win.library) win.library = host_load_library("libX11.so.6");
    if (!win.library) {
        log_printf("[video] cannot load libX11: %s\n", host_library_error());
        return -1;
    }
// The member name doubles as the symbol name. In the message, #name + 1 skips the leading X that
// the format text puts back.
#define VIDEO_X11_LOOKUP(name)                                                  \
    x.name = (decltype(x.name))host_library_symbol(win.library, #name);          \
    if (!x.name) {                                                              \
        log_printf("[video] X%s missing\n", #name + 1);                        \
        return -1;                                                              \
    }
    VIDEO_X11_REQUIRED(VIDEO_X11_LOOKUP)
#undef VIDEO_X11_LOOKUP
#define VIDEO_X11_LOOKUP(name) x.name = (decltype(x.name))host_library_symbol(win.library, #name);
    VIDEO_X11_MOUSE(VIDEO_X11_LOOKUP)
    VIDEO_X11_LOOKUP(XkbSetDetectableAutoRepeat)
#undef VIDEO_X11_LOOKUP
    return 0;
}

// Needs the window, which serves as the drawable the bitmap is created for. The same all-zero
// bitmap is both shape and mask, and a mask without set bits shows no pixel of the cursor.
static void video_x11_make_blank_cursor(void) {
    win.blank = 0;
    if (!x.XGrabPointer || !x.XUngrabPointer || !x.XWarpPointer || !x.XCreateBitmapFromData || !x.XCreatePixmapCursor)
        return;
    static const char zeros[8] = {0};
    Pixmap bitmap = x.XCreateBitmapFromData(win.display, win.window, zeros, 8, 8);
    if (!bitmap) return;
    XColor black;
    memset(&black, 0, sizeof black);
    win.blank = x.XCreatePixmapCursor(win.display, bitmap, bitmap, &black, &black, 0, 0);
}

static int video_x11_init(int32_t width, int32_t height, const char* title) {
    if (video_x11_load()) return -1;
    win.display = x.XOpenDisplay(0);
    if (!win.display) {
        log_printf("[video] cannot open X display\n");
        return -1;
    }
    win.screen = x.XDefaultScreen(win.display);
    win.depth = x.XDefaultDepth(win.display, win.screen);
    // present hands over 32-bit pixels, so only depths that are stored in such pixels are
    // accepted. The check comes before the window is made, which leaves just the display to close.
    if (win.depth != 24 && win.depth != 32) {
        log_printf("[video] unsupported X depth %d\n", win.depth);
        x.XCloseDisplay(win.display);
        win.display = 0;
        return -1;
    }
    win.visual = x.XDefaultVisual(win.display, win.screen);
    win.gc = x.XDefaultGC(win.display, win.screen);
    const unsigned long black = x.XBlackPixel(win.display, win.screen);
    win.window = x.XCreateSimpleWindow(win.display, x.XRootWindow(win.display, win.screen), 0, 0, (unsigned)width,
                                     (unsigned)height, 0, black, black);
    x.XStoreName(win.display, win.window, title);
    x.XSelectInput(win.display, win.window, VIDEO_X11_EVENTS);
    // With this protocol set, the window manager reports a close as a ClientMessage, which
    // video_x11_poll turns into 0, instead of cutting the connection.
    Atom close = x.XInternAtom(win.display, "WM_DELETE_WINDOW", False);
    x.XSetWMProtocols(win.display, win.window, &close, 1);

    // Stays False when the Xkb function is missing, so poll then filters the repeats itself.
    Bool supported = False;
    if (x.XkbSetDetectableAutoRepeat) x.XkbSetDetectableAutoRepeat(win.display, True, &supported);
    win.filter_repeat = !supported;
    log_printf("[input] x11 key auto-repeat: %s\n", supported ? "detectable (Xkb)" : "filtered (release/press pairs)");

    video_x11_make_blank_cursor();
    log_printf("[input] mouse look: %s\n", win.blank ? "click to capture the mouse; F1 toggles, Escape releases"
                                                   : "unavailable (pointer grab symbols missing)");
    x.XMapWindow(win.display, win.window);
    x.XFlush(win.display);
    win.width = width;
    win.height = height;
    win.grabbed = win.warped = win.escape_down = win.f1_down = 0;
    return 0;
}

static void video_x11_present(const uint32_t* pixels, int32_t width, int32_t height, uint32_t pitch) {
    if (!win.display) return;
    // The window follows the frame: a new frame size resizes it before the image is put.
    if (width != win.width || height != win.height) {
        x.XResizeWindow(win.display, win.window, (unsigned)width, (unsigned)height);
        win.width = width;
        win.height = height;
    }
    // The image only wraps the caller's pixels: 32 is the scanline padding in bits and pitch the
    // length of a row in bytes.
    XImage* image = x.XCreateImage(win.display, win.visual, (unsigned)win.depth, ZPixmap, 0, (char*)pixels,
                                   (unsigned)width, (unsigned)height, 32, (int)pitch);
    if (!image) return;
    x.XPutImage(win.display, win.window, win.gc, image, 0, 0, 0, 0, (unsigned)width, (unsigned)height);
    x.XFree(image);   // the structure only: the pixels stay the caller's
    x.XFlush(win.display);
}

// Does nothing when the state already matches or there is no blank cursor. A failed grab leaves
// every field as it was, so the next click or F1 can try again.
void video_x11_grab_pointer(int capture) {
    capture = capture != 0;
    if (!win.display || !win.blank || capture == win.grabbed) return;
    const char* text;
    if (capture) {
        int r = x.XGrabPointer(win.display, win.window, True, VIDEO_X11_GRAB_EVENTS, GrabModeAsync, GrabModeAsync,
                               win.window, win.blank, CurrentTime);
        if (r != GrabSuccess) {
            log_printf("[input] pointer grab failed (%d)\n", r);
            return;
        }
        // The pointer starts in the middle, with room to move either way. Setting last_x, last_y
        // and warped here lets video_x11_motion swallow the event caused by the warp instead of
        // reporting it as movement.
        win.last_x = win.width / 2;
        win.last_y = win.height / 2;
        win.warped = 1;
        x.XWarpPointer(win.display, 0, win.window, 0, 0, 0, 0, win.last_x, win.last_y);
        text = "captured (F1 or Escape releases)";
    } else {
        x.XUngrabPointer(win.display, CurrentTime);
        text = "released";
    }
    x.XFlush(win.display);
    win.grabbed = capture;
    keymap_mouse_release();
    log_printf("[input] mouse %s\n", text);
}

// Maps a keysym to a key-map code, or -1 for keys without one. The F keys are found by offset, so
// 0xFFC0 becomes KEYMAP_KEY_F1 + 2, which needs the key map's F codes to be consecutive.
static int video_x11_key_code(KeySym k) {
    if (k == 0xFF0D || k == 0xFF8D) return KEYMAP_KEY_ENTER;
    if (k == 0xFF08) return KEYMAP_KEY_BACKSPACE;
    if (k == 0xFF09) return KEYMAP_KEY_TAB;
    if (k >= 0xFFBE && k <= 0xFFC9) return KEYMAP_KEY_F1 + (int)(k - 0xFFBE);
    if (k >= 0xFFE1 && k <= 0xFFE4) {
        // In keysym order: left shift, right shift, left control, right control.
        static const int codes[] = {KEYMAP_KEY_LSHIFT, KEYMAP_KEY_RSHIFT, KEYMAP_KEY_LCTRL, KEYMAP_KEY_RCTRL};
        return codes[k - 0xFFE1];
    }
    if (k == 0xFFE9) return KEYMAP_KEY_LALT;
    if (k == 0xFFEA) return KEYMAP_KEY_RALT;
    if (k >= 0xFF51 && k <= 0xFF54) {
        static const int codes[] = {KEYMAP_KEY_LEFT, KEYMAP_KEY_UP, KEYMAP_KEY_RIGHT, KEYMAP_KEY_DOWN};
        return codes[k - 0xFF51];
    }
    // Printable ASCII keysyms equal their character codes.
    if (k >= 32 && k <= 126) return (int)k;
    return -1;
}

static int video_x11_button_code(unsigned button) {
    switch (button) {
    case 1: return KEYMAP_MOUSE_LEFT;
    case 2: return KEYMAP_MOUSE_MIDDLE;
    case 3: return KEYMAP_MOUSE_RIGHT;
    case 8: return KEYMAP_MOUSE_X1;
    case 9: return KEYMAP_MOUSE_X2;
    default: return -1;   // 4 to 7 are the wheel
    }
}

// Reduces an event to what the auto-repeat test compares. Other event types keep zeros, because
// the xkey part of the XEvent union is valid for key events only.
static keymap_event video_x11_key_event(const XEvent& e) {
    keymap_event k = {KEYMAP_EVENT_OTHER, 0, 0};
    if (e.type == KeyPress || e.type == KeyRelease) {
        k.kind = e.type == KeyPress ? KEYMAP_EVENT_PRESS : KEYMAP_EVENT_RELEASE;
        k.code = e.xkey.keycode;
        k.time = e.xkey.time;
    }
    return k;
}

// 0 when the event ends the game.
static int video_x11_key(XEvent& e) {
    const int press = e.type == KeyPress;
    // Index 0 is the unshifted symbol, so a key gives the same code with and without Shift.
    const KeySym sym = x.XLookupKeysym(&e.xkey, 0);
    if (sym == VIDEO_X11_ESCAPE || sym == VIDEO_X11_F1) {
        // A reference, so that press and release below work on the flag of the right key.
        int& down = sym == VIDEO_X11_ESCAPE ? win.escape_down : win.f1_down;
        if (!press) {
            down = 0;
            return 1;
        }
        if (down) return 1;   // auto-repeat
        down = 1;
        if (sym == VIDEO_X11_F1) {
            video_x11_grab_pointer(!win.grabbed);
            return 1;
        }
        // Escape takes two steps: while grabbed the first press frees the pointer, and the next
        // one, after a release, ends the game.
        if (!win.grabbed) return 0;
        video_x11_grab_pointer(0);
        return 1;
    }
    if (sym) keymap_key_event(video_x11_key_code(sym), press, 0);
    return 1;
}

static void video_x11_motion(const XMotionEvent& m) {
    const int cx = win.width / 2, cy = win.height / 2;
    // The warp's own event lands exactly on the centre. It moves the reference point without
    // reporting motion; otherwise the jump back would undo the player's movement.
    if (m.x == cx && m.y == cy && win.warped) {
        win.warped = 0;
        win.last_x = cx;
        win.last_y = cy;
        return;
    }
    keymap_mouse_motion(m.x - win.last_x, m.y - win.last_y);
    win.last_x = m.x;
    win.last_y = m.y;
    const int dx = m.x > cx ? m.x - cx : cx - m.x, dy = m.y > cy ? m.y - cy : cy - m.y;
    // Warps back once the pointer is more than a quarter of the window from the centre. At width
    // 640 the centre is 320 and the limit 160: x = 480 stays, x = 481 warps. While a warp is
    // pending no second one is sent, and events still queued are measured from the last position.
    if (!win.warped && (dx > win.width / 4 || dy > win.height / 4)) {
        win.warped = 1;
        x.XWarpPointer(win.display, 0, win.window, 0, 0, 0, 0, cx, cy);
    }
}

static int video_x11_poll(void) {
    if (!win.display) return 1;
    while (x.XPending(win.display)) {
        XEvent e;
        x.XNextEvent(win.display, &e);
        switch (e.type) {
        case ClientMessage:
            return 0;   // the window manager's close
        case KeyRelease:
            // Auto-repeat arrives as a release directly followed by a press. XPending is asked
            // first because XPeekEvent blocks on an empty queue.
            if (win.filter_repeat && x.XPending(win.display)) {
                XEvent next;
                x.XPeekEvent(win.display, &next);
                const keymap_event a = video_x11_key_event(e), b = video_x11_key_event(next);
                if (keymap_is_autorepeat(&a, &b)) {
                    // Drops the press as well as the release, so the key map sees the key as held
                    // throughout.
                    x.XNextEvent(win.display, &next);
                    break;
                }
            }
            [[fallthrough]];
        case KeyPress:
            if (!video_x11_key(e)) return 0;
            break;
        case ButtonPress:
        case ButtonRelease:
            if (!win.grabbed) {
                if (e.type == ButtonPress) video_x11_grab_pointer(1);   // the click itself is not passed on
                break;
            }
            keymap_key_event(video_x11_button_code(e.xbutton.button), e.type == ButtonPress, 0);
            break;
        case MotionNotify:
            if (win.grabbed) video_x11_motion(e.xmotion);
            break;
        // Key releases after this go to another window. Without the reset keys would stay down,
        // and a stuck escape_down would make the next Escape look like a repeat.
        case FocusOut:
            video_x11_grab_pointer(0);
            keymap_release_all();
            win.escape_down = win.f1_down = 0;
            break;
        default:
            break;
        }
    }
    // Once per poll, after the queue is drained, so this poll's motion has all been passed on.
    if (win.grabbed) keymap_mouse_update(input_clock());
    return 1;
}

static void video_x11_shutdown(void) {
    if (!win.display) return;
    x.XDestroyWindow(win.display, win.window);
    x.XCloseDisplay(win.display);
    // Clearing win makes display null, which turns present, poll and pointer grabs into no-ops
    // until the next init; the library handle is carried over.
    void* library = win.library;
    memset(&win, 0, sizeof win);
    win.library = library;
}

const video_backend video_x11_backend = {"x11", video_x11_init, video_x11_present, video_x11_poll,
                                         video_x11_shutdown};
