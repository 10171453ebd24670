// POSIX form of the run's input registry (stat and fstat identities; Windows:
// GetFileInformationByHandle's volume serial number and file index).
#include "platform/run_inputs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/platform.h"

namespace {

// The middle of the refusal sentence, which tells it from other reasons.
constexpr char SAME_FILE[] = " is the same file as ";

// One registration. A file can hold several entries with different roles, and run_input_may_write
// needs the writer's role to match each of them, so a file registered under two roles can be
// replaced by no writer.
struct run_input {
    uint64_t device, inode;
    file_role role;
    std::string named;  // "WHAT PATH"
};

void add(uint64_t device, uint64_t inode, const char* what, const char* path, file_role role);

// The running program is an input of every run: no output replaces it.
void add_program(std::vector<run_input>& list) {
    char program[4096];
    struct stat st;
    if (!plat_module_path(program, sizeof program) || stat(program, &st) != 0 || !S_ISREG(st.st_mode)) return;
    // With FILE_ROLE_NONE no writer's role can match this entry, so the program is refused to
    // every kind of output.
    list.push_back(run_input{uint64_t(st.st_dev), uint64_t(st.st_ino), FILE_ROLE_NONE,
                             std::string("the running program ") + program});
}

// Never destroyed: writers that run at process exit still ask.
std::vector<run_input>& inputs() {
    static std::vector<run_input>* list = [] {
        auto* l = new std::vector<run_input>;
        // The list is passed in because calling inputs() from here would re-enter the
        // initialization of the static it is still building.
        add_program(*l);
        return l;
    }();
    return *list;
}

void add(uint64_t device, uint64_t inode, const char* what, const char* path, file_role role) {
    // The wording is not compared: on a repeat the first entry's name stays and is the one a
    // refusal shows.
    for (const run_input& in : inputs())
        if (in.device == device && in.inode == inode && in.role == role) return;
    std::string named = what && *what ? what : "the input";
    if (path && *path) named += std::string(" ") + path;
    inputs().push_back(run_input{device, inode, role, std::move(named)});
}

}  // namespace

void run_input_add_handle(int handle, const char* what, const char* path, file_role role) {
    struct stat st;
    // Only regular files are registered, so a terminal or a pipe that the run reads can still be
    // written to.
    if (handle < 0 || fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return;
    add(uint64_t(st.st_dev), uint64_t(st.st_ino), what, path, role);
}

void run_input_add_path(const char* path, const char* what, file_role role) {
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
    add(uint64_t(st.st_dev), uint64_t(st.st_ino), what, path, role);
}

bool run_input_may_write(uint64_t device, uint64_t inode, file_role role, const char* output, char* why,
                         size_t why_size) {
    for (const run_input& in : inputs()) {
        if (in.device != device || in.inode != inode) continue;
        // FILE_ROLE_NONE never matches, not even an entry of that role. A match only moves on to
        // the next entry: with SAVE and NONE registered for one file, a SAVE writer passes the
        // first and is refused at the second.
        if (role != FILE_ROLE_NONE && in.role == role) continue;
        if (why && why_size)
            std::snprintf(why, why_size, "%s%s%s: an output may not overwrite an input of the run",
                          output ? output : "the output", SAME_FILE, in.named.c_str());
        return false;
    }
    return true;
}

bool run_input_may_write_path(const char* path, file_role role, char* why, size_t why_size) {
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0) return true;
    return run_input_may_write(uint64_t(st.st_dev), uint64_t(st.st_ino), role, path, why, why_size);
}

bool run_input_identity(const char* path, uint64_t* device, uint64_t* inode) {
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0) return false;
    *device = uint64_t(st.st_dev);
    *inode = uint64_t(st.st_ino);
    return true;
}

// Call it once the new file is in place, with the identity taken before the replacement, since
// path is looked up here. If path names nothing by then, the old entries are dropped.
void run_input_replaced(uint64_t device, uint64_t inode, const char* path) {
    uint64_t now_device = 0, now_inode = 0;
    const bool there = run_input_identity(path, &now_device, &now_inode);
    std::vector<run_input>& list = inputs();
    // The index stays put after an erase, because the next entry has moved into that slot.
    for (size_t i = 0; i < list.size();) {
        if (list[i].device != device || list[i].inode != inode) {
            ++i;
            continue;
        }
        if (there) {
            list[i].device = now_device;
            list[i].inode = now_inode;
            ++i;
        } else {
            list.erase(list.begin() + long(i));
        }
    }
}

size_t run_input_mark() { return inputs().size(); }

void run_input_forget_since(size_t mark) {
    std::vector<run_input>& list = inputs();
    // With a mark of 3 and five entries, entries 3 and 4 go. A repeated registration appended
    // nothing, so its earlier entry stays.
    if (mark < list.size()) list.erase(list.begin() + long(mark), list.end());
}

// The refusals in run_outputs.cpp contain the same phrase, so they are recognised too; rewording
// either sentence affects this test.
bool run_input_refusal(const char* reason) { return reason && std::strstr(reason, SAME_FILE) != nullptr; }

void run_inputs_clear() {
    inputs().clear();
    // The initializer in inputs() runs only once per process, so the program has to be put back by
    // hand after clearing.
    add_program(inputs());
}
