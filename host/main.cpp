// FerlRuntime's entry point.
#include "host/host_main.h"
#include "host/diagnostics.h"

int main(int argc, char** argv) {
    int code = host_main(argc, argv);
    // Hands the diagnostics the exit code before the process ends.
    cyc_diagnostics_exit(code);
    return code;
}
