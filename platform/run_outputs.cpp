// POSIX form of the run's output claims (stat identities of the file and of
// its folder; Windows: GetFileInformationByHandle's volume serial number and
// file index, of the folder opened with FILE_FLAG_BACKUP_SEMANTICS).
#include "platform/run_outputs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/platform.h"

namespace {

// Where a file is: its folder's identity and its name, with the file's own
// identity when it exists. A folder that cannot be examined leaves the
// absolute path as the only key.
struct place {
    bool folder_known = false;
    uint64_t folder_device = 0, folder_inode = 0;
    std::string name;
    bool exists = false;
    uint64_t device = 0, inode = 0;
    std::string absolute;  // when the folder is not known
};

struct claim {
    place at;
    std::string what;  // the writer, "--hash-out"
    std::string path;  // as the writer named it
    file_role role;
};

// Never destroyed: writers that run at process exit still ask.
std::vector<claim>& claims() {
    static std::vector<claim>* list = new std::vector<claim>;
    return *list;
}

bool locate(const char* path, place* at) {
    *at = place{};
    if (!path || !*path) return false;
    char followed[4096];
    if (!plat_follow_links(path, followed, sizeof followed)) return false;
    const char* slash = std::strrchr(followed, '/');
    std::string folder = !slash ? "." : slash == followed ? "/" : std::string(followed, size_t(slash - followed));
    at->name = slash ? slash + 1 : followed;
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) {
        at->folder_known = true;
        at->folder_device = uint64_t(st.st_dev);
        at->folder_inode = uint64_t(st.st_ino);
    } else {
        char absolute[8192];
        if (!plat_absolute_path(followed, absolute, sizeof absolute)) return false;
        at->absolute = absolute;
    }
    if (stat(followed, &st) == 0) {
        at->exists = true;
        at->device = uint64_t(st.st_dev);
        at->inode = uint64_t(st.st_ino);
    }
    return true;
}

bool same_place(const place& a, const place& b) {
    if (a.exists && b.exists && a.device == b.device && a.inode == b.inode) return true;
    if (a.folder_known != b.folder_known) return false;
    if (!a.folder_known) return a.absolute == b.absolute;
    return a.folder_device == b.folder_device && a.folder_inode == b.folder_inode && a.name == b.name;
}

// Whether the claimed file is the one at `at`. The claim is located again:
// a file replaced since it was claimed has a new identity, and its old one may
// have gone to another file since. Where its path cannot be examined now, the
// place it had when claimed.
bool same(const claim& c, const place& at) {
    place now;
    if (!locate(c.path.c_str(), &now)) now = c.at;
    return same_place(now, at);
}

void refuse(char* why, size_t why_size, const char* what, const char* path, const claim& other) {
    if (!why || !why_size) return;
    std::string shown = what && *what ? std::string(what) + (path && *path ? " " : "") : "";
    if (path) shown += path;
    std::snprintf(why, why_size, "%s is the same file as %s %s: two outputs of the run may not write one file",
                  shown.c_str(), other.what.c_str(), other.path.c_str());
}

// Whether the writer may claim the file at path: *mine is set when it has
// claimed it already. False with the sentence (or the path's fault) in why.
bool may_claim(const char* path, const char* what, file_role role, place* at, bool* mine, char* why,
               size_t why_size) {
    if (why && why_size) why[0] = 0;
    *mine = false;
    if (!locate(path, at)) {
        if (why && why_size) std::snprintf(why, why_size, "%s: the path is too long", path ? path : "");
        return false;
    }
    const std::string writer = what ? what : "";
    for (const claim& c : claims()) {
        if (!same(c, *at)) continue;
        if (c.what == writer && c.role == role) {
            *mine = true;  // its own file again
            return true;
        }
        refuse(why, why_size, what, path, c);
        return false;
    }
    return true;
}

}  // namespace

bool run_output_claim(const char* path, const char* what, file_role role, char* why, size_t why_size) {
    place at;
    bool mine = false;
    if (!may_claim(path, what, role, &at, &mine, why, why_size)) return false;
    if (!mine) claims().push_back(claim{at, what ? what : "", path, role});
    return true;
}

bool run_output_claimable(const char* path, const char* what, file_role role, char* why, size_t why_size) {
    place at;
    bool mine = false;
    return may_claim(path, what, role, &at, &mine, why, why_size);
}

bool run_output_may_write(const char* path, file_role role, const char* shown, char* why, size_t why_size) {
    if (claims().empty()) return true;
    place at;
    if (!locate(path, &at)) return true;  // the writer meets the reason itself
    const claim* other = nullptr;
    for (const claim& c : claims()) {
        if (!same(c, at)) continue;
        if (c.role == role) return true;
        if (!other) other = &c;
    }
    if (!other) return true;
    refuse(why, why_size, nullptr, shown ? shown : path, *other);
    return false;
}

void run_outputs_clear() { claims().clear(); }
