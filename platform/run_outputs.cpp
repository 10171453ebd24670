// POSIX form of the run's output claims (stat identities of the file and of
// its folder; Windows: GetFileInformationByHandle's volume serial number and
// file index, of the folder opened with FILE_FLAG_BACKUP_SEMANTICS).
#include "platform/run_outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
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
    place at;  // a numbered claim: its folder, and in name the stem's last part
    std::string what;  // the writer, "--hash-out"
    std::string path;  // as the writer named it
    file_role role;
    // A numbered claim covers every name STEM "_" DIGITS EXTENSION (five
    // digits or more) in the stem's folder, named here as the writer named it.
    bool numbered = false;
    std::string folder, extension;
};

// Never destroyed: writers that run at process exit still ask.
std::vector<claim>& claims() {
    static std::vector<claim>* list = new std::vector<claim>;
    return *list;
}

// A folder by its identity, or by its absolute path when it cannot be
// examined; false when neither can be had.
bool locate_folder(const std::string& folder, place* at) {
    *at = place{};
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) {
        at->folder_known = true;
        at->folder_device = uint64_t(st.st_dev);
        at->folder_inode = uint64_t(st.st_ino);
        return true;
    }
    char absolute[8192];
    if (!plat_absolute_path(folder.c_str(), absolute, sizeof absolute)) return false;
    at->absolute = absolute;
    return true;
}

bool same_folder(const place& a, const place& b) {
    if (a.folder_known != b.folder_known) return false;
    if (!a.folder_known) return a.absolute == b.absolute;
    return a.folder_device == b.folder_device && a.folder_inode == b.folder_inode;
}

bool locate(const char* path, place* at) {
    *at = place{};
    if (!path || !*path) return false;
    char followed[4096];
    errno = 0;
    bool unfollowed = false;
    if (!plat_follow_links(path, followed, sizeof followed)) {
        // A link that is not followed (another user's in a shared folder) is
        // a place of its own; its writer refuses it with the reason.
        if (errno != EACCES || std::strlen(path) >= sizeof followed) return false;
        std::snprintf(followed, sizeof followed, "%s", path);
        unfollowed = true;
    }
    const char* slash = std::strrchr(followed, '/');
    const std::string folder =
        !slash ? "." : slash == followed ? "/" : std::string(followed, size_t(slash - followed));
    if (!locate_folder(folder, at)) return false;
    at->name = slash ? slash + 1 : followed;
    if (!at->folder_known) {
        // The file's whole absolute path stands for its place.
        char absolute[8192];
        if (!plat_absolute_path(followed, absolute, sizeof absolute)) return false;
        at->absolute = absolute;
    }
    struct stat st;
    if ((unfollowed ? lstat(followed, &st) : stat(followed, &st)) == 0) {
        at->exists = true;
        at->device = uint64_t(st.st_dev);
        at->inode = uint64_t(st.st_ino);
    }
    return true;
}

bool same_place(const place& a, const place& b) {
    if (a.exists && b.exists && a.device == b.device && a.inode == b.inode) return true;
    return same_folder(a, b) && (!a.folder_known || a.name == b.name);
}

// Whether a file name is one a numbered writer makes of the stem's last part.
bool numbered_name(const std::string& name, const std::string& stem, const std::string& extension) {
    if (name.size() < stem.size() + 6 + extension.size()) return false;
    if (name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '_') return false;
    if (name.compare(name.size() - extension.size(), extension.size(), extension) != 0) return false;
    for (size_t i = stem.size() + 1; i < name.size() - extension.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// Where the claim is now. The claim is located again: a file replaced since
// it was claimed has a new identity, and its old one may have gone to another
// file since. Where its path cannot be examined now, the place it had when
// claimed.
place now_at(const claim& c) {
    place now;
    if (c.numbered) {
        if (!locate_folder(c.folder, &now)) return c.at;
        now.name = c.at.name;
        return now;
    }
    if (!locate(c.path.c_str(), &now)) now = c.at;
    return now;
}

// Whether the claimed file, or one of the claimed numbered files, is the one
// at `at`.
bool same(const claim& c, const place& at) {
    const place now = now_at(c);
    if (!c.numbered) return same_place(now, at);
    if (at.folder_known) return same_folder(now, at) && numbered_name(at.name, now.name, c.extension);
    // Neither folder can be examined: their absolute paths.
    const size_t slash = at.absolute.rfind('/');
    if (now.folder_known || slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? "/" : at.absolute.substr(0, slash);
    return folder == now.absolute && numbered_name(at.absolute.substr(slash + 1), now.name, c.extension);
}

// Whether two claims share a file: a numbered claim and a file it covers, or
// two numbered claims of one form (the only way two numbered names meet).
bool meet(const claim& a, const claim& b) {
    if (!a.numbered) return same(b, now_at(a));
    if (!b.numbered) return same(a, now_at(b));
    const place at = now_at(a), other = now_at(b);
    return same_folder(at, other) && at.name == other.name && a.extension == b.extension;
}

// How the messages name a claim's writer and file.
std::string told(const claim& c) {
    return (c.numbered ? "a numbered picture of " : "") + c.what + " " + c.path;
}

void refuse(char* why, size_t why_size, const char* what, const char* path, const claim& other) {
    if (!why || !why_size) return;
    std::string shown = what && *what ? std::string(what) + (path && *path ? " " : "") : "";
    if (path) shown += path;
    std::snprintf(why, why_size, "%s is the same file as %s: two outputs of the run may not write one file",
                  shown.c_str(), told(other).c_str());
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
        if (!c.numbered && c.what == writer && c.role == role) {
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
    if (mine) return true;
    claim c;
    c.at = at;
    c.what = what ? what : "";
    c.path = path;
    c.role = role;
    claims().push_back(c);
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

bool run_output_claim_numbered(const char* stem, const char* extension, const char* what, const char* path,
                               file_role role, char* why, size_t why_size) {
    if (why && why_size) why[0] = 0;
    claim form;
    form.what = what ? what : "";
    form.path = path ? path : "";
    form.role = role;
    form.numbered = true;
    form.extension = extension ? extension : "";
    const std::string whole = stem ? stem : "";
    // The folder as the writer names its files ("" for the working folder).
    const size_t slash = whole.rfind('/');
    const std::string named_folder = slash == std::string::npos ? "" : whole.substr(0, slash + 1);
    form.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
    if (!locate_folder(form.folder, &form.at)) {
        if (why && why_size) std::snprintf(why, why_size, "%s: the path is too long", form.path.c_str());
        return false;
    }
    form.at.name = whole.substr(named_folder.size());
    const std::string shown = told(form);
    for (const claim& c : claims()) {
        if (!meet(c, form)) continue;
        if (c.numbered && c.what == form.what && c.role == role) return true;  // its own form again
        refuse(why, why_size, shown.c_str(), nullptr, c);
        return false;
    }
    // A file of the form already there that the run reads. A folder that
    // cannot be listed leaves that to the writer, which meets the same
    // refusal when it comes to that name.
    if (DIR* listing = opendir(form.folder.c_str())) {
        bool free = true;
        while (dirent* entry = readdir(listing)) {
            if (!numbered_name(entry->d_name, form.at.name, form.extension)) continue;
            const std::string file = named_folder + entry->d_name;
            struct stat st;
            if (stat(file.c_str(), &st) != 0) continue;
            const std::string output = file + ", " + shown + ",";
            if (!run_input_may_write(uint64_t(st.st_dev), uint64_t(st.st_ino), role, output.c_str(), why,
                                     why_size)) {
                free = false;
                break;
            }
        }
        closedir(listing);
        if (!free) return false;
    }
    claims().push_back(form);
    return true;
}

void run_outputs_clear() { claims().clear(); }
