// FerlRuntime's entry point.
#include <cstdio>

#include "extensions/session.h"
#include "host/options.h"

namespace {

int host_main(int argc, char** argv) {
    host_options options;
    host_options_init(&options);
    int code = host_parse_options(argc, argv, &options, stderr);
    if (code != 0) return code;
    if (!options.rom) {
        host_print_usage(stderr, argc > 0 ? argv[0] : nullptr);
        cyc_session_print_options(stderr);
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return host_main(argc, argv); }
