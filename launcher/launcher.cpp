// The launcher's modes (check, interactive, argument), launcher.ini, the
// ROM check, the message boxes and the open-file dialog, and starting the
// runtime with its output appended to beta.log.
#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher.h"
#include "platform/file_io.h"
#include "platform/file_out.h"
#include "platform/platform.h"
#include "platform/save_atomic.h"

extern char** environ;

namespace {

constexpr long MIN_SIZE = 16;
constexpr long MAX_SIZE = 8388608;
const char* const CAPTION = "Ferl Recompiled";
const char* const DIALOG_TITLE = "Ferl Recompiled - Selecione sua ROM compativel";

const char* const REMEMBER_NOTICE =
    "Nao foi possivel lembrar a ROM. Extraia o pacote para uma pasta com permissao de escrita.";
const char* const REVISION_NOTICE =
    "Esta ROM nao e compativel com esta build beta. Selecione a revisao indicada no LEIA-ME.";
const char* const ROM_ERROR = "ROM ausente ou incompativel com esta build beta.";
const char* const LOG_ERROR =
    "Nao foi possivel criar beta.log. Extraia o pacote para uma pasta com permissao de escrita.";
const char* const START_ERROR = "Nao foi possivel iniciar. Extraia o ZIP completo, incluindo a pasta runtime.";
const char* const GAME_ERROR = "O jogo encerrou com erro. Envie o arquivo beta.log ao responsavel pelo teste.";

// A message box with one OK button; its text also goes to standard error, so
// it is seen where no box can be shown.
void box(bool error, const char* text) {
    std::fprintf(stderr, "%s: %s\n", CAPTION, text);
    std::fflush(stderr);
    SDL_ShowSimpleMessageBox(error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION, CAPTION, text, nullptr);
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

bool same_name(const std::string& a, const char* b) { return SDL_strcasecmp(a.c_str(), b) == 0; }

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

// "[name]" gives name; other lines give false.
bool section_line(const std::string& line, std::string* name) {
    std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    *name = trim(t.substr(1, t.size() - 2));
    return true;
}

// "key = value" gives both; other lines give false.
bool key_line(const std::string& line, std::string* key, std::string* value) {
    std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    *key = trim(t.substr(0, eq));
    *value = trim(t.substr(eq + 1));
    return true;
}

// The largest launcher.ini read: it holds a line or two.
constexpr uint64_t INI_MAX_SIZE = 1u << 20;

// The whole regular file; false (missing set when there is none) when it
// cannot be read, with "cannot read PATH: reason" on standard error when
// asked for (a missing file is no fault).
bool read_file(const std::string& path, std::string* out, bool* missing = nullptr, bool say = false) {
    out->clear();
    uint8_t* data = nullptr;
    size_t size = 0;
    file_why why;
    const bool ok = file_read_all(path.c_str(), INI_MAX_SIZE, &data, &size, &why, "launcher.ini", FILE_ROLE_LAUNCHER_INI);
    if (missing) *missing = why.missing;
    if (!ok && say && !why.missing) {
        std::fprintf(stderr, "%s: cannot read %s: %s; it is left as it is\n", CAPTION, path.c_str(), why.text);
        std::fflush(stderr);
    }
    if (!ok) return false;
    out->assign(reinterpret_cast<const char*>(data), size);
    std::free(data);
    return true;
}

// The folder of the launcher's own file; "" when it cannot be had.
std::string launcher_folder() {
    static char path[32768];
    if (!plat_module_path(path, sizeof path)) return "";
    std::string p = path;
    size_t cut = p.find_last_of("/\\");
    return cut == std::string::npos ? p : p.substr(0, cut);
}

// The absolute form of a path, made from the working folder without
// resolving links, so the runtime sees the name the player gave.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    std::string c = cwd;
    if (c.empty() || c.back() != '/') c += '/';
    return c + path;
}

// A path as seen from the folder: absolute paths and "" as they are.
std::string in_folder(const std::string& folder, const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return folder + "/" + path;
}

// An executable file of that name in a folder of PATH; "" when none.
std::string on_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return "";
    std::string all = path;
    size_t at = 0;
    while (at <= all.size()) {
        size_t colon = all.find(':', at);
        if (colon == std::string::npos) colon = all.size();
        std::string dir = all.substr(at, colon - at);
        if (!dir.empty()) {
            std::string full = dir + "/" + name;
            struct stat st;
            if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
        }
        at = colon + 1;
    }
    return "";
}

// Every descriptor above the standard three closes when a program starts,
// whoever opened it (the message boxes' display connection included).
void close_on_exec_all() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return;
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
        int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != own) {
            int flags = fcntl(fd, F_GETFD);
            if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    closedir(d);
}

std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> v;
    for (std::string& w : words) v.push_back(w.data());
    v.push_back(nullptr);
    return v;
}

// The system's open-file dialog (zenity or kdialog). 1 with the chosen path,
// 0 when cancelled, -1 when there is no dialog program.
int open_dialog(std::string* chosen) {
    std::vector<std::string> words;
    std::string program = on_path("zenity");
    if (!program.empty()) {
        std::string title = "--title=";
        title += DIALOG_TITLE;
        words = {program, "--file-selection", title,
                 "--file-filter=ROM NES (*.nes) | *.nes", "--file-filter=Todos os arquivos | *"};
    } else {
        program = on_path("kdialog");
        if (program.empty()) return -1;
        words = {program, "--title", DIALOG_TITLE, "--getopenfilename", ".",
                 "*.nes|ROM NES (*.nes)\n*|Todos os arquivos"};
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv = argv_of(words);
    pid_t pid = 0;
    int r = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (r == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            text.append(buf, (size_t)n);
        }
    }
    close(out[0]);
    if (r != 0) return 0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return 0;
    *chosen = text;
    return 1;
}

// Starts the runtime with the arguments, waits for it and returns its code.
int launch(const std::string& folder, const std::vector<std::string>& args, bool quiet) {
    std::string runtime = folder + "/runtime/FerlRuntime";
    std::string log = folder + "/beta.log";
    // beta.log is appended to, and only as a regular file: a pipe or folder
    // put in its place never holds the launcher up.
    int log_error = 0;
    int log_fd = file_open_regular(log.c_str(), FILE_APPEND, nullptr, &log_error);
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Why, also for a quiet run that shows no box.
    if (log_fd < 0) std::fprintf(stderr, "%s\n", plat_out_message(log.c_str(), log_error));
    if (log_fd < 0 || null_fd < 0) {
        if (log_fd >= 0) close(log_fd);
        if (null_fd >= 0) close(null_fd);
        if (!quiet) box(true, LOG_ERROR);
        return 2;
    }
    close_on_exec_all();
    std::vector<std::string> words;
    words.push_back(runtime);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(words);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    int r = posix_spawn(&pid, runtime.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(log_fd);
    close(null_fd);
    if (r != 0) {
        if (!quiet) box(true, START_ERROR);
        return 2;
    }
    int status = 0;
    pid_t w;
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    int code = 2;
    if (w == pid) {
        if (WIFEXITED(status)) code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);  // a killed runtime never reads as success
    }
    if (code != 0 && !quiet) box(true, GAME_ERROR);
    return code;
}

int interactive(const std::string& folder, const char* digest) {
    std::string ini_path = folder + "/launcher.ini";
    std::string ini;
    if (!read_file(ini_path, &ini, nullptr, true)) ini.clear();
    std::string rom = ini_value(ini, "Launcher", "ROM");
    for (;;) {
        // A relative path (written by hand into launcher.ini) means a file of
        // the launcher's folder, where the runtime starts: the file checked
        // is the file the runtime gets.
        const std::string full = in_folder(folder, rom);
        if (compatible(full, digest)) {
            std::string text;
            bool missing = false;
            // A file that exists but cannot be read is not replaced by one line.
            const bool readable = read_file(ini_path, &text, &missing) || missing;
            std::string updated = ini_with_value(text, "Launcher", "ROM", rom);
            // A path with a line break would add lines of its own to the file.
            bool one_line = rom.find_first_of("\r\n") == std::string::npos;
            if (!readable || !one_line || !save_atomic(ini_path.c_str(), updated.data(), updated.size(), nullptr, 0,
                                                         FILE_ROLE_LAUNCHER_INI))
                box(false, REMEMBER_NOTICE);
            return launch(folder, {full}, false);
        }
        if (!rom.empty()) box(false, REVISION_NOTICE);
        std::string chosen;
        int r = open_dialog(&chosen);
        if (r < 0) {
            std::fprintf(stderr,
                         "%s: no file dialog (zenity or kdialog) was found; give the ROM as an argument: "
                         "launcher <rom.nes>\n",
                         CAPTION);
            return 2;
        }
        if (r == 0) return 0;
        rom = chosen;
    }
}

int argument_mode(const std::string& folder, std::vector<std::string> args, const char* digest) {
    bool quiet = false;
    for (const std::string& a : args) quiet |= a == "--headless" || a == "--frames" || a == "--hidden";
    const std::string& rom = args[0];
    if (rom.empty() || rom[0] == '-' || !compatible(absolute(rom), digest)) {
        if (!quiet) box(true, ROM_ERROR);
        return 2;
    }
    // The runtime starts in the launcher's folder: it gets the path of the
    // very file that was checked.
    args[0] = absolute(rom);
    return launch(folder, args, quiet);
}

}  // namespace

bool compatible(const std::string& path, const char* expected_digest) {
    if (path.empty() || !expected_digest) return false;
    // Only regular files: opening a pipe or device could wait for ever.
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!file_read_all(path.c_str(), uint64_t(MAX_SIZE), &bytes, &size, nullptr, "the image")) return false;
    std::vector<uint8_t> data(bytes, bytes + size);
    std::free(bytes);
    if (size < size_t(MIN_SIZE) || std::memcmp(data.data(), "NES\x1A", 4) != 0) return false;
    size_t skip = 16 + ((data[6] & 4) ? 512 : 0);
    if (skip >= data.size()) return false;
    uint8_t digest[32];
    sha256(data.data() + skip, data.size() - skip, digest);
    return sha256_hex(digest) == expected_digest;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    size_t run = 0;
    for (char c : text) {
        if (c == '\\') {
            run++;
        } else if (c == '"') {
            out.append(2 * run + 1, '\\');
            out += '"';
            run = 0;
        } else {
            out.append(run, '\\');
            out += c;
            run = 0;
        }
    }
    out.append(2 * run, '\\');
    out += '"';
    return out;
}

std::string ini_value(const std::string& text, const char* section, const char* key) {
    bool inside = false;
    for (const std::string& line : split_lines(text)) {
        std::string name, k, v;
        if (section_line(line, &name)) inside = same_name(name, section);
        else if (inside && key_line(line, &k, &v) && same_name(k, key)) {
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return v;
        }
    }
    return "";
}

std::string ini_with_value(const std::string& text, const char* section, const char* key,
                           const std::string& value) {
    std::vector<std::string> lines = split_lines(text);
    std::string entry = key;
    entry += '=';
    entry += value;
    bool inside = false, done = false;
    long section_end = -1;  // index after the last line of the section
    for (size_t i = 0; i < lines.size() && !done; i++) {
        std::string name, k, v;
        if (section_line(lines[i], &name)) {
            inside = same_name(name, section);
            if (inside) section_end = (long)i + 1;
        } else if (inside) {
            if (key_line(lines[i], &k, &v) && same_name(k, key)) {
                lines[i] = entry;
                done = true;
            } else if (!trim(lines[i]).empty()) {
                section_end = (long)i + 1;
            }
        }
    }
    if (!done && section_end >= 0) {
        lines.insert(lines.begin() + section_end, entry);
    } else if (!done) {
        if (!lines.empty() && !trim(lines.back()).empty()) lines.push_back("");
        std::string head = "[";
        head += section;
        head += ']';
        lines.push_back(head);
        lines.push_back(entry);
    }
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

int launcher_run(const std::vector<std::string>& args, const char* expected_digest) {
    if (args.size() == 2 && args[0] == "--check-rom") return compatible(args[1], expected_digest) ? 0 : 2;
    std::string folder = launcher_folder();
    if (folder.empty()) return 2;
    if (args.empty()) return interactive(folder, expected_digest);
    return argument_mode(folder, args, expected_digest);
}
