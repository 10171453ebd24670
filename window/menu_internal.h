// The in-game menu's own state and tables, shared by its logic (menu.cpp)
// and its drawing (menu_draw.cpp), and the seams through which the tests
// read the state, set the clock and paint into their own buffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "window/menu.h"

struct SDL_Texture;

struct cyc_ui_item {
    const char* label;
    uint32_t action;
};

struct cyc_ui_page {
    const char* title;
    const cyc_ui_item* items;
    uint32_t count;
};

namespace cyc_menu {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr int PAGES = 5;

// Actions of the items.
enum : uint32_t {
    ACT_CONTINUE = 0,
    ACT_SAVE_STATE = 1,
    ACT_LOAD_STATE = 2,
    ACT_QUIT = 3,
    ACT_AUDIO = 4,
    ACT_VOLUME = 5,
    ACT_VIEW_MODE = 6,
    ACT_FULLSCREEN = 7,
    ACT_WINDOW_SCALE = 8,
    ACT_INTEGER_SCALE = 9,
    ACT_LINEAR_FILTER = 10,
    ACT_VSYNC = 11,
    ACT_DEADZONE = 12,
    ACT_RESTORE = 13,
    ACT_KEY_FIRST = 14,  // 14..21: player 1's key of A, B, Select, Start, Up, Down, Left, Right
    ACT_KEY_LAST = 21,
};

extern const cyc_ui_page pages[PAGES];
// View-mode names and the hint lines of the picture.
extern const char* const names[3];
extern const char* const HINT_HEADER;
extern const char* const HINT_ITEM;
extern const char* const HINT_CAPTURE;
extern const char* const HINT_ITEM_MENU_KEY;  // an item's hint when Escape is the menu key

// The hint line for the menu as it stands: capture, header or item.
const char* hint();

extern cyc_ui_host host;
extern bool opened;
extern uint32_t page;
extern int32_t row;          // -1 the header, else the item index
extern int32_t capture;      // button whose key is being captured, -1 none
extern bool nav_blocked;     // the last event was taken by key capture
extern char toast[96];
extern uint64_t toast_until; // SDL tick count in ms at which the toast ends
extern bool toast_own;       // the toast was set by the menu itself
extern SDL_Renderer* renderer;
extern SDL_Texture* texture;
extern uint32_t pixels[WIDTH * HEIGHT];

// The clock of the toast (SDL_GetTicks64 unless a test replaces it).
extern uint64_t (*ticks)();

// The name of a key (cyc_key_text unless a test replaces it).
extern void (*key_name)(int32_t scancode, char* out, size_t size);

// Restores the defaults of the current page.
void restore_page();
// The value text of an item action ("" for commands) into out.
void value(uint32_t action, char* out, size_t size);
// Paints the menu and the toast as they stand at time now into a 640 x 480
// buffer. False when there is nothing to show (menu closed, toast expired):
// the buffer is then left as it was.
bool paint(uint32_t* out, uint64_t now);

}  // namespace cyc_menu
