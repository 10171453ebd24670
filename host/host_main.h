// The runtime's host: start-up from the command line to power-on and session
// start, then the window hand-over or the headless run, then the saves.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/options.h"

// 1 unless --no-save (the save paths themselves carry the choice).
extern uint8_t s_saves_enabled;
bool cyc_host_saves_enabled();

// What the headless run needs from the start-up.
struct host_run {
    const host_options* options;
    const uint8_t* prg;  // PRG ROM inside the image buffer (AccuracyCoin tables)
    size_t prg_size;
    const char* cart_save;    // null: none
    const char* datach_save;  // null: none
    int console_type;         // as chosen at start-up (0: the board's default)
};

// The whole host; returns the process exit code (0, 1 or 2). The front-ends
// come from cyc_host_front (host/front_end.h), set by main.
int host_main(int argc, char** argv);
// The end of every run once the machine is powered on: every save is
// attempted, even when another one failed or the run itself failed; returns
// 2 when a save failed, else the run's code.
int host_finish(const char* cart_save, const char* datach_save, int code);
