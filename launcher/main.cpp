// The launcher program: its arguments and the build's expected ROM digest.
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "platform/file_out.h"
#include "platform/platform.h"

// The SHA-256 of the supported ROM revision's content (set by the build).
extern const char LAUNCHER_DIGEST[];

int main(int argc, char** argv) {
    // Closed standard streams are the null device before anything is opened.
    plat_standard_descriptors_open();
    // A full pipe's reader gone or the file-size limit fails a write with its
    // reason instead of ending the launcher.
    plat_ignore_write_signals();
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) args.emplace_back(argv[i]);
    return launcher_run(args, LAUNCHER_DIGEST);
}
