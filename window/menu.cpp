// The in-game menu's state, navigation, value changes, key capture, page
// restore and toast. The window hands it every SDL event first, then the
// navigation steps of the keys and buttons it maps while the menu is open;
// every change of a setting is applied and written at once through the
// window's callbacks. The picture is painted by menu_draw.cpp.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "window/menu.h"
#include "window/menu_internal.h"
#include "window/window_logic.h"

namespace cyc_menu {

namespace {

const cyc_ui_item home_items[] = {
    {"CONTINUAR", ACT_CONTINUE},
    {"SALVAR ESTADO", ACT_SAVE_STATE},
    {"CARREGAR ESTADO", ACT_LOAD_STATE},
    {"SAIR", ACT_QUIT},
};
// ACT_RESTORE appears on several pages; restore_page decides from the current page number which
// settings it covers.
const cyc_ui_item audio_items[] = {
    {"SOM", ACT_AUDIO},
    {"VOLUME", ACT_VOLUME},
    {"RESTAURAR SOM", ACT_RESTORE},
};
const cyc_ui_item video_items[] = {
    {"FORMATO DA IMAGEM", ACT_VIEW_MODE},
    {"TELA CHEIA", ACT_FULLSCREEN},
    {"ESCALA DA JANELA", ACT_WINDOW_SCALE},
    {"ESCALA INTEIRA", ACT_INTEGER_SCALE},
    {"FILTRO SUAVE", ACT_LINEAR_FILTER},
    {"SINCRONIZACAO VERTICAL", ACT_VSYNC},
    {"RESTAURAR VIDEO", ACT_RESTORE},
};
// The key actions follow the order of the button bindings, A to Right. run_command subtracts
// ACT_KEY_FIRST to get the button index, so swapping ids would bind the wrong button.
const cyc_ui_item control_items[] = {
    {"DEADZONE DO CONTROLE", ACT_DEADZONE},
    {"TECLA A", 14},
    {"TECLA B", 15},
    {"TECLA SELECT", 16},
    {"TECLA START", 17},
    {"TECLA CIMA", 18},
    {"TECLA BAIXO", 19},
    {"TECLA ESQUERDA", 20},
    {"TECLA DIREITA", 21},
    {"RESTAURAR CONTROLES", ACT_RESTORE},
};
const cyc_ui_item system_items[] = {
    {"RESTAURAR CONFIGURACOES", ACT_RESTORE},
    {"SAIR", ACT_QUIT},
};

template <size_t N>
constexpr uint32_t count_of(const cyc_ui_item (&)[N]) {
    // The size is deduced from the array, so a page's count follows when an item is added or
    // removed.
    return (uint32_t)N;
}

uint64_t sdl_ticks() { return SDL_GetTicks64(); }

void call(void (*fn)()) {
    if (fn) fn();
}

// After every change of a setting: apply it to the window, then write it.
void changed() {
    call(host.apply);
    call(host.save);
}

// The view mode has its own callback besides the stored setting; without extras, just the setting
// changes.
void set_view(int mode) {
    if (host.extras && host.extras->set_view) host.extras->set_view(host.extras->user, mode);
}

void toggle(int32_t* field) { *field = *field == 0 ? 1 : 0; }

int32_t clamp(int32_t v, int32_t top) { return v < 0 ? 0 : v > top ? top : v; }

// One value item changed by step (-1 or +1).
void change_value(uint32_t action, int step) {
    cyc_settings* s = host.settings;
    if (!s) return;
    switch (action) {
    // Toggles ignore the step, so left, right and accept all flip them.
    case ACT_AUDIO: toggle(&s->audio_enabled); break;
    // Steps of 5 that stop at the ends: 98 goes up to 100 and stays there.
    case ACT_VOLUME: s->volume = clamp(s->volume + 5 * step, 100); break;
    case ACT_VIEW_MODE:
        // A stored mode outside 0..2 still steps into the range.
        s->view_mode = ((s->view_mode + step + 3) % 3 + 3) % 3;
        set_view(s->view_mode);
        break;
    case ACT_FULLSCREEN: toggle(&s->fullscreen); break;
    // Wraps within 1 to 8: from 8 a step up gives (8 + 1 + 7) % 8 + 1 = 1, and from 1 a step down
    // gives 8. The second remainder brings negative stored values into range too.
    case ACT_WINDOW_SCALE: s->window_scale = ((s->window_scale + step + 7) % 8 + 8) % 8 + 1; break;
    case ACT_INTEGER_SCALE: toggle(&s->integer_scale); break;
    case ACT_LINEAR_FILTER: toggle(&s->linear_filter); break;
    case ACT_VSYNC: toggle(&s->vsync); break;
    // Changes player 1's deadzone alone. Values below 5 can be stored, but axis_threshold treats
    // them as 5.
    case ACT_DEADZONE: s->bindings.deadzone[0] = clamp(s->bindings.deadzone[0] + 5 * step, 95); break;
    default: return;
    }
    changed();
}

// The menu's own toast, kept until it expires unless the window shows one.
void menu_toast(const char* title, const char* body) {
    // The order matters: cyc_ui_set_toast clears toast_own, so the flag has to be set after the
    // call.
    cyc_ui_set_toast(title, body);
    toast_own = true;
}

void slot_command(bool (*slot)(), bool load) {
    // A missing callback counts as a failed save or load and still shows a toast.
    const bool ok = slot && slot();
    const char* title;
    const char* body;
    window_slot_toast(load, ok, &title, &body);
    menu_toast(title, body);
}

void run_command(uint32_t action) {
    if (action >= ACT_KEY_FIRST && action <= ACT_KEY_LAST) {
        // Starts waiting for a key. The binding is stored later, by cyc_ui_process_event, when a
        // fresh key press arrives.
        capture = (int32_t)(action - ACT_KEY_FIRST);
        return;
    }
    switch (action) {
    case ACT_CONTINUE:
        opened = false;
        capture = -1;
        break;
    case ACT_SAVE_STATE: slot_command(host.save_slot, false); break;
    case ACT_LOAD_STATE: slot_command(host.load_slot, true); break;
    case ACT_QUIT: call(host.quit); break;
    case ACT_RESTORE:
        restore_page();
        changed();
        break;
    default: break;
    }
}

// Relies on the value actions being numbered without a gap from ACT_AUDIO to ACT_DEADZONE; an
// action outside that range is run as a command.
bool is_value(uint32_t action) { return action >= ACT_AUDIO && action <= ACT_DEADZONE; }

// The key refusal toasts of key capture; false when the key may be taken.
bool refused(const cyc_bindings& b, int32_t key) {
    // Key 0 clears a binding, and several buttons may be without a key at once.
    if (key == 0) return false;
    for (int i = 0; i < CYC_SHORTCUTS; i++) {
        if (b.shortcut[i].key == key) {
            menu_toast("TECLA RESERVADA", "ESCOLHA OUTRA");
            return true;
        }
    }
    for (int i = 0; i < CYC_BUTTONS; i++) {
        // The button being captured is skipped, so pressing its present key again is accepted.
        // Player 2's keys are not compared.
        if (i != capture && b.button[0][i].key == key) {
            menu_toast("TECLA EM USO", "ESCOLHA OUTRA");
            return true;
        }
    }
    return false;
}

}  // namespace

// restore_page tests these positions by number, so reordering the pages means changing it too.
const cyc_ui_page pages[PAGES] = {
    {"INICIO", home_items, count_of(home_items)},
    {"SOM", audio_items, count_of(audio_items)},
    {"VIDEO", video_items, count_of(video_items)},
    {"CONTROLES", control_items, count_of(control_items)},
    {"SISTEMA", system_items, count_of(system_items)},
};

cyc_ui_host host;
bool opened;
uint32_t page;
// -1 is the page title, where left and right change the page; 0 and up index the page's items.
int32_t row = -1;
// Index of the button waiting for a key, -1 when none is.
int32_t capture = -1;
bool nav_blocked;
char toast[96];
uint64_t toast_until;
bool toast_own;
SDL_Renderer* renderer;
SDL_Texture* texture;
uint32_t pixels[WIDTH * HEIGHT];
// Toast times are read through this pointer, so another clock can be put in its place.
uint64_t (*ticks)() = sdl_ticks;

void restore_page() {
    cyc_settings* s = host.settings;
    if (!s) return;
    static cyc_settings d;  // large: kept off the stack
    cyc_settings_default(&d);
    // Page 4 is the system page and restores all three groups. Page 0 would restore none.
    bool audio = page == 1 || page == 4;
    bool video = page == 2 || page == 4;
    bool controls = page == 3 || page == 4;
    if (audio) {
        s->audio_enabled = d.audio_enabled;
        s->volume = d.volume;
    }
    if (video) {
        s->window_scale = d.window_scale;
        s->fullscreen = d.fullscreen;
        s->integer_scale = d.integer_scale;
        s->linear_filter = d.linear_filter;
        s->vsync = d.vsync;
        // The view mode goes to 0 directly and not from the defaults, and the host has to be told
        // separately.
        s->view_mode = 0;
        set_view(0);
    }
    // Copies the whole binding set, so shortcuts, sources, preferred devices and both players'
    // buttons are reset as well as the rows this page shows.
    if (controls) s->bindings = d.bindings;
}

}  // namespace cyc_menu

using namespace cyc_menu;

int cyc_ui_launcher(cyc_settings*, const char*, const cyc_extras*, const char**, uint8_t, const fds_bios_sources*,
                    void*) {
    return 0;
}

bool cyc_ui_init(SDL_Window*, SDL_Renderer* r, const cyc_ui_host* h) {
    // The host table is copied, so the caller's struct may go away, but what its pointers refer to
    // must outlive the menu. A null host leaves an empty table, which is why callbacks and
    // settings are tested before use.
    host = h ? *h : cyc_ui_host{};
    renderer = r;
    opened = false;
    page = 0;
    row = -1;
    capture = -1;
    nav_blocked = false;
    toast_until = 0;
    toast_own = false;
    texture = r ? SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, WIDTH, HEIGHT)
                : nullptr;
    return texture != nullptr;
}

// Must run while the renderer still exists, because SDL frees a renderer's textures along with it.
// Clearing the pointer makes a second call do nothing.
void cyc_ui_shutdown() {
    if (texture) SDL_DestroyTexture(texture);
    texture = nullptr;
}

bool cyc_ui_menu_open() { return opened; }

// Drops a pending key capture either way, and opening starts again at the first page's title.
void cyc_ui_toggle_menu() {
    opened = !opened;
    capture = -1;
    if (opened) {
        page = 0;
        row = -1;
    }
}

bool cyc_ui_key_taken() { return nav_blocked; }

void cyc_ui_set_toast(const char* title, const char* body) {
    if (!title && !body) {
        // The window's "no toast" of every iteration leaves the menu's own
        // toast standing until it expires.
        if (toast_own && ticks() < toast_until) return;
        toast[0] = 0;
        toast_until = 0;
        toast_own = false;
        return;
    }
    // A missing half is shown as empty, and text longer than the buffer is cut. The toast lasts
    // 3000 ms with the SDL clock.
    std::snprintf(toast, sizeof toast, "%s: %s", title ? title : "", body ? body : "");
    toast_until = ticks() + 3000;
    toast_own = false;
}

void cyc_ui_process_event(const SDL_Event* event) {
    // Reset for each event, so this must run before cyc_ui_nav handles the same event; otherwise
    // the key being captured would also move the menu.
    nav_blocked = false;
    if (!event || capture < 0 || !opened || event->type != SDL_KEYDOWN) return;
    nav_blocked = true;
    // Ignores repeats, so an accept key still held from choosing the row is not taken as the new
    // binding.
    if (event->key.repeat) return;
    int32_t key = (int32_t)event->key.keysym.scancode;
    // Escape cancels the capture and so cannot be bound here, while Delete below stores 0, no key.
    if (key == SDL_SCANCODE_ESCAPE) {
        capture = -1;
        return;
    }
    if (key == SDL_SCANCODE_DELETE) key = 0;
    if (!host.settings) return;
    cyc_bindings& b = host.settings->bindings;
    // A refused key leaves capture on, so the player can press another at once.
    if (refused(b, key)) return;
    b.button[0][capture].key = key;
    capture = -1;
    changed();
}

void cyc_ui_nav(int kind, bool repeat) {
    if (kind == CYC_NAV_TOGGLE) {
        // Works while the menu is closed too, hence its place before the opened test. Repeats are
        // dropped so that a held key does not flicker the menu.
        if (!repeat) cyc_ui_toggle_menu();
        return;
    }
    if (!opened || nav_blocked) return;
    if (kind == CYC_NAV_BACK) {
        // Goes back one level at a time: out of key capture, then to the title, then out of the
        // menu.
        if (capture >= 0) capture = -1;
        else if (row >= 0) row = -1;
        else opened = false;
        return;
    }
    if (capture >= 0) return;
    const cyc_ui_page& p = pages[page];
    int32_t last = (int32_t)p.count - 1;
    switch (kind) {
    // The title is part of the cycle: down from the last row goes to -1, and up from -1 goes to
    // the last row.
    case CYC_NAV_DOWN: row = row == last ? -1 : row + 1; return;
    case CYC_NAV_UP: row = row < 0 ? last : row - 1; return;
    case CYC_NAV_LEFT:
    case CYC_NAV_RIGHT:
    case CYC_NAV_ACCEPT: break;
    default: return;
    }
    // Accept counts as a step up, so on a value row it does the same as right.
    int step = kind == CYC_NAV_LEFT ? -1 : 1;
    if (row < 0) {
        // Accept enters the page at its first row. Otherwise the page changes, and adding PAGES
        // before the remainder keeps the unsigned sum from wrapping: left from page 0 gives PAGES
        // - 1.
        if (kind == CYC_NAV_ACCEPT) row = 0;
        else page = (page + (uint32_t)(step + PAGES)) % PAGES;
        return;
    }
    // The page changes just while row is -1, so a row of 0 or more belongs to the current page's
    // items.
    uint32_t action = p.items[row].action;
    // A held key keeps changing a value, but a command such as save or quit needs a fresh accept.
    if (is_value(action)) change_value(action, step);
    else if (kind == CYC_NAV_ACCEPT && !repeat) run_command(action);
}
