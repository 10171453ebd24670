#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "host/options.h"
#include "tests/unit/beside_program.h"

namespace host_options_test {

namespace {

// The usage text, line by line; %s stands for the program name.
const char* const USAGE_LINES[] = {
    "usage: %s <rom.nes | disk.fds> [--interp-only] [--align N] [--scale N]",
    "       [--save-file FILE] (raw battery RAM/EEPROM, loaded and atomically saved)",
    "       [--datach-save-file FILE] (shared internal EEPROM)",
    "       [--barcode DIGITS --barcode-frame N --barcode-module-cycles N]",
    "       headless: [--frames N] [--acccoin] [--hash-out FILE]",
    "       [--spam PAGE ROW] [--spam-seed N] [--spam-no-dpad] [--input FILE]",
    "       [--trace-frame N --trace-out FILE] [--state-frame N --state-out FILE]",
    "       [--miss-log FILE] [--capture-log FILE] [--ram-view-list FILE]",
    "       [--screenshot FILE [--shot-every N]] [--wav-out FILE]",
    "       [--console nes|famicom|default]",
    "       [--frame-log FILE [--frame-log-frames A:B]] [--ring-out FILE [--ring-frames A:B]]",
    "       FDS: [--fds-bios FILE] [--fds-boot-disk none|SIDE] [--fds-event F:ACTION]",
    "            [--fds-profile mesen|mesen2|hardware] [--fds-crc computed|mesen]",
    "            [--fds-crc-check] [--fds-write-protect] [--fds-write-at head|mesen]",
    "            [--save-file FILE | --no-save] [--fds-import-ips FILE] [--fds-export-ips FILE]",
    "            [--fds-hle auto-swap,fast-load|all|off] [--realtime]",
    "       [--save-state F:FILE] [--load-state FILE] [--mods-root DIR]",
    "       [--region ntsc|pal] (game default, or NES 2.0 header)",
    "       [--extra-scanlines N] MMC1/MMC3 CPU budget enhancement, 0..262 (0: stock)",
    "       [--zapper-port N] [--zapper-input FILE] FRAME X Y TRIGGER schedule",
    "       window: [--pause-unfocused] [--tcp PORT] [--config FILE]",
    "       [--present-out FILE [--present-every N] [--present-size WxH]]",
};

std::string usage_for(const std::string& program) {
    std::string out;
    for (const char* line : USAGE_LINES) {
        std::string l = line;
        size_t at = l.find("%s");
        if (at != std::string::npos) l.replace(at, 2, program);
        out += l + "\n";
    }
    return out;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(Usage, IsTheExactBlock) {
    std::string format;
    for (const char* line : USAGE_LINES) format += std::string(line) + "\n";
    EXPECT_EQ(format.size(), 1557u);
    EXPECT_EQ(std::string(HOST_USAGE), format);

    FILE* f = std::tmpfile();
    host_print_usage(f, "/opt/ferl/FerlRuntime");
    std::string printed(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    ASSERT_EQ(std::fread(printed.data(), 1, printed.size(), f), printed.size());
    std::fclose(f);
    EXPECT_EQ(printed, usage_for("/opt/ferl/FerlRuntime"));
}

// FerlRuntime itself: exit code and standard error for command lines that
// end before any image is read. A command line without a headless option is
// a window's, which reads and writes its settings beside the program: a copy
// runs in the test's folder.
TEST(CommandLine, ProgramEndsWithItsMessageAndCode) {
    struct row {
        const char* args;
        int code;
        std::string err;  // the start of standard error
    };
    char dir[] = "/tmp/ferl_cli_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string program = child_program::program_copy(FERL_RUNTIME_PATH, dir);
    ASSERT_NE(program, "");
    const row rows[] = {
        {"", 2, usage_for(program)},
        {"--frames 10 --realtime", 2, usage_for(program)},
        {"--frames", 2, "unknown argument: --frames\n"},
        {"game.nes --spam 1", 2, "unknown argument: --spam\n"},
        {"game.nes --zapper-port 3", 2, "--zapper-port: 0, 1 or 2\n"},
        {"game.nes --save-state 10:", 2, "--save-state: FRAME:FILE\n"},
    };
    const std::string err_path = std::string(dir) + "/err";
    for (const row& r : rows) {
        std::string cmd = "'" + program + "' " + r.args + " </dev/null >/dev/null 2>'" + err_path + "'";
        int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << r.args;
        EXPECT_EQ(WEXITSTATUS(status), r.code) << r.args;
        std::string err = slurp(err_path);
        // A window run (no headless option) first runs the window's pre-launch,
        // whose mods step reports on its own line.
        if (err.rfind("[mods] ", 0) == 0) err.erase(0, err.find('\n') + 1);
        EXPECT_EQ(err.substr(0, r.err.size()), r.err) << r.args;
    }
    EXPECT_EQ(std::system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
}

}  // namespace

namespace {

std::string source_file(const std::string& name) {
    std::ifstream in(std::string(FERL_SOURCE_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The README's option table has a row for every option the command line
// takes: each name of the option table in host/options.cpp opens a row.
TEST(HostOptions, ReadmeTableNamesEveryOption) {
    const std::string source = source_file("host/options.cpp");
    const std::string readme = source_file("README.md");
    const size_t begin = source.find("constexpr option_row OPTIONS[] = {");
    ASSERT_NE(begin, std::string::npos);
    const size_t end = source.find("};", begin);
    ASSERT_NE(end, std::string::npos);
    std::string names;
    for (size_t at = source.find("{\"--", begin); at < end; at = source.find("{\"--", at + 1)) {
        const size_t close = source.find('"', at + 2);
        const std::string name = source.substr(at + 2, close - at - 2);
        names += name + " ";
        const bool row = readme.find("\n| `" + name + "`") != std::string::npos ||
                         readme.find("\n| `" + name + " ") != std::string::npos;
        EXPECT_TRUE(row) << name << " has no row in the README's option table";
    }
    // The walk found the table's rows (a headless and a window option).
    EXPECT_NE(names.find("--headless "), std::string::npos) << names;
    EXPECT_NE(names.find("--hidden "), std::string::npos) << names;
}

}  // namespace host_options_test
