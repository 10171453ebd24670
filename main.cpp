// FerlRuntime's entry point: chooses the front-ends (the headless run and the
// window) for the host's start-up, which names neither of them.
#include "headless/headless.h"
#include "host/diagnostics.h"
#include "host/front_end.h"
#include "host/host_main.h"
#include "platform/platform.h"
#include "window/sdl_entry.h"

int main(int argc, char** argv) {
    // Closed standard streams are the null device before anything is opened,
    // so no output file takes their place.
    plat_standard_descriptors_open();
    cyc_host_front = host_front_ends{headless_run,        cyc_sdl_option,     cyc_sdl_prelaunch, cyc_sdl_error_box,
                                     cyc_sdl_present_out, cyc_sdl_image_path, cyc_sdl_main,      cyc_sdl_notice};
    int code = host_main(argc, argv);
    cyc_diagnostics_exit(code);
    return code;
}
