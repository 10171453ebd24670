// The window front-end's state, one instance for the process, shared by its
// start-up, frame loop and control commands, and the helpers they share.
#pragma once
#include <SDL.h>

#include <cstdint>

#include "extensions/extras.h"
#include "window/bindings.h"
#include "window/settings.h"
#include "window/window_logic.h"

extern char s_image[1024];           // image path for state slots and the menu
extern const char* s_vpad_path;      // --virtual-pad script
extern char s_set_path[1024];        // settings file; "" never written
extern int32_t s_tcp_port;           // --tcp, 0 not given
extern uint8_t s_hidden, s_uncapped, s_pause_unfocused;
extern const char* s_present_out;    // --present-out
extern int32_t s_present_every;      // every Nth iteration
extern int32_t s_exit_after;         // frame at which the loop stops, -1 none
extern const cyc_extras* s_extras;
extern cyc_settings s_set;
extern uint8_t s_fds;                // a disk-system program
extern uint8_t cyc_sdl_force_launcher;
extern uint8_t s_running;            // 1: the loop has been asked to stop
extern uint32_t s_frames_done;
extern SDL_Window* s_win;
extern SDL_Renderer* s_ren;
extern SDL_Texture* s_tex;
extern int32_t s_tex_w, s_tex_h;
extern uint8_t s_vsync_supported, s_vsync_active;
extern uint8_t s_have_menu;
extern uint8_t s_picture_rendered;   // last picture from the console's presentation
extern SDL_GameController* s_pads[CYC_MAX_PADS];
extern int32_t s_pad_count;
extern char s_pad_guid[CYC_MAX_PADS][40];
extern cyc_vpad_step* s_vpad;
extern int32_t s_vpad_count, s_vpad_next;
extern SDL_Joystick* s_vpad_joy;
extern int32_t s_key_hold[CYC_KEY_COUNT];
extern int32_t s_pad_hold[CYC_PAD_BUTTONS];
extern int32_t s_act_hold[2][CYC_BUTTONS];
extern int32_t s_sc_hold[CYC_SHORTCUTS];
extern uint8_t s_zapper_override, s_zapper_release;
extern int32_t s_aim_x, s_aim_y;
extern uint64_t s_note_until;
extern char s_note_title[64], s_note_body[128];
extern uint8_t s_toast_up;
extern char s_toast_title[64], s_toast_body[256];
extern char s_ui_shot[1024];
extern int32_t s_ui_shot_id;

// Loop-owned values read by start-up, shut-down and the control commands.
struct window_loop_state {
    uint8_t prev_shortcut[CYC_SHORTCUTS];
    uint8_t prev_menu_open;
    bool hold_input;
    int32_t shot_counter;
    uint64_t iteration;
    uint64_t deadline;
    uint64_t period;
    uint64_t last_present;
    uint64_t produced_samples;
    uint64_t queued_samples;
    SDL_AudioDeviceID audio_device;
    int audio_rate;
};
extern window_loop_state s_loop;

void save_settings();
void apply_settings();
void request_quit();
uint32_t frames_done();
uint64_t now_ms();
bool save_state_slot();
bool load_state_slot();
void note(const char* message, const char* detail);
// A start-up notice as the toast, the same words on the screen and for the
// control port, for a few seconds.
void notice_toast(const char* title, const char* body);
bool ensure_texture(int width, int height);
void open_pads();
void read_frame(cyc_input_snapshot* snapshot);
void zapper_window_point(int window_x, int window_y, int* native_x, int* native_y, int* picture_x, int* picture_y);
// The presented picture: the extras' when valid, else the console's.
const uint32_t* window_picture(int* width, int* height);
// Reads the virtual-pad script and attaches the virtual controller.
void window_vpad_start(const char* path);
// Attaches and opens the virtual controller; false after printing why.
bool window_vpad_attach();
// One iteration of the frame loop.
void window_loop_iteration();
