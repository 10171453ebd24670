// POSIX implementation of the thin operating-system layer.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"

bool plat_module_path(char* out, size_t size) {
    if (!out || size < 2) return false;
    ssize_t n = readlink("/proc/self/exe", out, size);
    if (n <= 0 || static_cast<size_t>(n) >= size) {
        out[0] = 0;
        return false;
    }
    out[n] = 0;
    return true;
}

unsigned long plat_process_id() { return static_cast<unsigned long>(getpid()); }

int plat_create_exclusive(const char* path, bool* exists, unsigned mode) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
    } while (fd < 0 && errno == EINTR);
    if (exists) *exists = fd < 0 && errno == EEXIST;
    return fd;
}

FILE* plat_open_stream(int handle) { return fdopen(handle, "wb"); }

void plat_close_handle(int handle) { close(handle); }

unsigned plat_new_file_mode() {
    // The umask as it is now: from the process's status where the system
    // shows it, else by setting it and putting it back at once.
    unsigned mask = 0;
    bool known = false;
    if (FILE* status = fopen("/proc/self/status", "re")) {
        char line[256];
        while (!known && fgets(line, sizeof line, status))
            known = sscanf(line, "Umask: %o", &mask) == 1;
        fclose(status);
    }
    if (!known) {
        const mode_t now = umask(022);
        umask(now);
        mask = unsigned(now);
    }
    return 0666u & ~mask;
}

bool plat_remove_file(const char* path) { return unlink(path) == 0; }

bool plat_make_dir(const char* path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

bool plat_is_folder(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

namespace {

// Copy text into out when it fits.
bool put(char* out, size_t size, const char* text) {
    size_t n = strlen(text);
    if (n >= size) return false;
    memcpy(out, text, n + 1);
    return true;
}

// The folder of a path: "." for a bare name, "/" for one at the root.
void folder_of(const char* path, char* folder, size_t size) {
    const char* slash = strrchr(path, '/');
    if (!slash) {
        snprintf(folder, size, ".");
    } else if (slash == path) {
        snprintf(folder, size, "/");
    } else {
        snprintf(folder, size, "%.*s", int(slash - path), path);
    }
}

// Fold "." and ".." and repeated separators of an absolute path, in place.
void fold_lexically(char* path) {
    char* out = path;  // path[0] is '/'
    const char* p = path;
    size_t len = 0;
    while (*p) {
        while (*p == '/') ++p;
        const char* start = p;
        while (*p && *p != '/') ++p;
        size_t n = static_cast<size_t>(p - start);
        if (n == 0 || (n == 1 && start[0] == '.')) continue;
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            while (len > 0 && out[len - 1] != '/') --len;
            if (len > 0) --len;  // the separator before the dropped part
            continue;
        }
        out[len++] = '/';
        memmove(out + len, start, n);
        len += n;
    }
    if (len == 0) out[len++] = '/';
    out[len] = 0;
}

}  // namespace

bool plat_absolute_path(const char* path, char* out, size_t size) {
    if (!path || !*path || !out || size == 0) return false;
    if (char* real = realpath(path, nullptr)) {
        bool ok = put(out, size, real);
        free(real);
        return ok;
    }
    // Not there yet: working folder plus the path, folded.
    char full[2 * PATH_MAX];
    size_t used = 0;
    if (path[0] != '/') {
        if (!getcwd(full, PATH_MAX)) return false;
        used = strlen(full);
        full[used++] = '/';
    }
    size_t n = strlen(path);
    if (used + n >= sizeof full) return false;
    memcpy(full + used, path, n + 1);
    fold_lexically(full);
    // Resolve the deepest folder that exists, so that two spellings of a file
    // still to be created through a link compare equal.
    size_t cut = strlen(full);
    while (cut > 0) {
        while (cut > 0 && full[cut] != '/') --cut;
        char saved = full[cut];
        char* real;
        if (cut == 0) {
            real = realpath("/", nullptr);
        } else {
            full[cut] = 0;
            real = realpath(full, nullptr);
            full[cut] = saved;
        }
        if (real) {
            size_t rn = strlen(real);
            if (rn == 1) rn = 0;  // "/" itself: the rest begins with '/'
            size_t rest = strlen(full + cut);
            bool fits = rn + rest < size;
            if (fits) {
                memcpy(out, real, rn);
                memcpy(out + rn, full + cut, rest + 1);
            }
            free(real);
            return fits;
        }
        if (cut == 0) break;
        --cut;
    }
    return put(out, size, full);
}

bool plat_same_file(const char* a, const char* b) {
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// Whether this process may follow the link at path (its lstat in st) as the
// kernel's rule for shared folders has it: a link in a folder every user may
// write and that is sticky (the temporary folder) is followed only when it
// is this user's own or the folder owner's.
bool link_followable(const char* path, const struct stat& link) {
    char folder[PATH_MAX];
    folder_of(path, folder, sizeof folder);
    struct stat f;
    if (stat(folder, &f) != 0) return false;
    const bool shared = (f.st_mode & S_ISVTX) && (f.st_mode & S_IWOTH);
    return !shared || link.st_uid == geteuid() || link.st_uid == f.st_uid;
}

}  // namespace

bool plat_follow_links(const char* path, char* out, size_t size) {
    if (!path || !*path) {
        errno = ENOENT;
        return false;
    }
    // Part by part, as the kernel walks a path: `done` holds no link, the
    // parts still to walk are kept last first, and a link's target takes its
    // place among them. Each link is judged by the rule for shared folders
    // in the folder it is in.
    std::string done(path[0] == '/' ? 1 : 0, '/');
    std::vector<std::string> rest;
    const auto push_parts = [&rest](const char* text) {
        std::vector<std::string> parts;
        for (const char* p = text; *p;) {
            while (*p == '/') ++p;
            const char* start = p;
            while (*p && *p != '/') ++p;
            if (p > start) parts.emplace_back(start, size_t(p - start));
        }
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
    };
    push_parts(path);
    // More links than this is a loop; the path then fails where it is used.
    for (int hops = 0; !rest.empty();) {
        const std::string part = rest.back();
        rest.pop_back();
        std::string next = done;
        if (!next.empty() && next.back() != '/') next += '/';
        next += part;
        struct stat st;
        if (hops >= 40 || lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        if (!link_followable(next.c_str(), st)) {
            errno = EACCES;
            return false;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            done = next;
            continue;
        }
        target[n] = 0;
        ++hops;
        if (target[0] == '/') done.assign(1, '/');
        push_parts(target);
    }
    if (done.empty()) done.assign(1, '.');
    if (!put(out, size, done.c_str())) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

size_t plat_name_max(const char* folder) {
    const long n = pathconf(folder, _PC_NAME_MAX);
    return n > 0 ? size_t(n) : 255;
}

namespace {

// "NAME.tmp-PID-N": where NAME ends in a temporary file's name, 0 when the
// name has not that form (PID 1 to 10 digits, N 0 to 99).
size_t temporary_base(const char* name) {
    const char* mark = nullptr;
    for (const char* p = strstr(name, ".tmp-"); p; p = strstr(p + 1, ".tmp-")) mark = p;
    if (!mark || mark == name) return 0;
    const char* p = mark + 5;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits <= 10; ++p) ++digits;
    if (digits == 0 || digits > 10 || *p++ != '-') return 0;
    int attempt_digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) ++attempt_digits;
    return attempt_digits >= 1 && attempt_digits <= 2 && *p == 0 ? size_t(mark - name) : 0;
}

// The names of a folder that have a temporary file's form, listed the first
// time a file is written there; a name leaves the list once it was looked at
// for its target.
struct folder_listing {
    std::string folder;
    std::vector<std::string> names;
};

std::vector<folder_listing>& listings() {
    static std::vector<folder_listing>* list = new std::vector<folder_listing>;
    return *list;
}

folder_listing& listing_of(const char* folder) {
    for (folder_listing& l : listings())
        if (l.folder == folder) return l;
    listings().push_back(folder_listing{folder, {}});
    folder_listing& l = listings().back();
    if (DIR* dir = opendir(folder)) {
        while (dirent* e = readdir(dir))
            if (temporary_base(e->d_name) != 0) l.names.push_back(e->d_name);
        closedir(dir);
    }
    return l;
}

// Whether a temporary file's NAME part stands for the target `name`: the
// same, or the target's name cut to make the temporary name fit.
bool stands_for(const std::string& temporary, size_t base, const char* name, size_t name_max) {
    const size_t length = strlen(name);
    if (base == length) return temporary.compare(0, base, name) == 0;
    return base < length && temporary.size() == name_max && temporary.compare(0, base, name, base) == 0;
}

// Deletes one leftover when nothing holds it: a regular file of this user,
// opened without following a link, whose lock is free; the name must still
// be that file when it goes.
void remove_if_unheld(int folder, const char* name) {
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st, now;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        unlinkat(folder, name, 0);
    close(fd);
}

}  // namespace

void plat_remove_stale_temporaries(const char* folder, const char* name) {
    if (!folder || !name || !*name) return;
    folder_listing& l = listing_of(folder);
    if (l.names.empty()) return;
    const size_t name_max = plat_name_max(folder);
    int dir = -1;
    for (size_t i = 0; i < l.names.size();) {
        const std::string& candidate = l.names[i];
        if (!stands_for(candidate, temporary_base(candidate.c_str()), name, name_max)) {
            ++i;
            continue;
        }
        if (dir < 0) dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) remove_if_unheld(dir, candidate.c_str());
        l.names.erase(l.names.begin() + long(i));
    }
    if (dir >= 0) close(dir);
}

bool plat_lock_handle(int handle) {
    int r;
    do {
        r = flock(handle, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool plat_handle_is_at(int handle, int folder, const char* name) {
    struct stat a, b;
    return fstat(handle, &a) == 0 && fstatat(folder, name, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

namespace {

// The number of a descriptor when `folder` is this process's descriptor
// folder (/proc/PID/fd or /proc/PID/task/TID/fd, however reached) and `name`
// a number; -1 otherwise.
int descriptor_in(const char* folder, const char* name) {
    if (!*name) return -1;
    long n = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9' || n > 1000000) return -1;
        n = n * 10 + (*p - '0');
    }
    char* real = realpath(folder, nullptr);
    if (!real) return -1;
    char own[64];
    snprintf(own, sizeof own, "/proc/%ld/", long(getpid()));
    bool ours = false;
    const size_t own_length = strlen(own);
    if (strncmp(real, own, own_length) == 0) {
        const char* rest = real + own_length;
        if (strcmp(rest, "fd") == 0) {
            ours = true;
        } else if (strncmp(rest, "task/", 5) == 0) {
            const char* p = rest + 5;
            while (*p >= '0' && *p <= '9') ++p;
            ours = p > rest + 5 && strcmp(p, "/fd") == 0;
        }
    }
    free(real);
    return ours ? int(n) : -1;
}

}  // namespace

int plat_own_descriptor(const char* path) {
    if (!path || !*path) return -1;
    // Each step of a chain of links: /dev/stdout leads to /proc/self/fd/1,
    // whose own link names the file or pipe behind it and is not followed.
    char at[PATH_MAX];
    if (!put(at, sizeof at, path)) return -1;
    for (int hop = 0; hop < 40; ++hop) {
        const char* slash = strrchr(at, '/');
        char folder[PATH_MAX];
        folder_of(at, folder, sizeof folder);
        const int n = descriptor_in(folder, slash ? slash + 1 : at);
        if (n >= 0) return n;
        struct stat st;
        if (lstat(at, &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char target[PATH_MAX];
        const ssize_t length = readlink(at, target, sizeof target - 1);
        if (length <= 0) break;
        target[length] = 0;
        if (target[0] == '/') {
            memcpy(at, target, size_t(length) + 1);
        } else {
            const size_t lead = slash ? size_t(slash - at) + 1 : 0;
            if (lead + size_t(length) >= sizeof at) break;
            memcpy(at + lead, target, size_t(length) + 1);
        }
    }
    // A file the standard output or error is open on, named as a file.
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    for (int n = 1; n <= 2; ++n) {
        struct stat open_on;
        if (fstat(n, &open_on) == 0 && S_ISREG(open_on.st_mode) && open_on.st_dev == st.st_dev &&
            open_on.st_ino == st.st_ino)
            return n;
    }
    return -1;
}

bool plat_descriptor_facts_of(int descriptor, plat_descriptor_facts* out) {
    *out = plat_descriptor_facts{};
    const int flags = fcntl(descriptor, F_GETFL);
    struct stat st;
    if (flags < 0 || fstat(descriptor, &st) != 0) return false;
    out->writable = (flags & O_ACCMODE) != O_RDONLY;
    out->appends = (flags & O_APPEND) != 0;
    out->regular = S_ISREG(st.st_mode);
    out->device = uint64_t(st.st_dev);
    out->inode = uint64_t(st.st_ino);
    const off_t at = lseek(descriptor, 0, SEEK_CUR);
    out->seekable = at >= 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    out->offset = at >= 0 ? uint64_t(at) : 0;
    return true;
}

int plat_dup_handle(int handle) { return fcntl(handle, F_DUPFD_CLOEXEC, 3); }

namespace {

// The names in a list of extended attributes (as listxattr gives them).
std::vector<std::string> attribute_names(const std::vector<char>& list, ssize_t length) {
    std::vector<std::string> names;
    for (ssize_t at = 0; at < length; at += ssize_t(strlen(list.data() + at)) + 1) names.emplace_back(list.data() + at);
    return names;
}

// Makes the extended attributes (access lists among them) of the file on
// `to` those of the file at `from`: each of `from`'s copied, and any other
// (one the new file took from its folder's default access list) removed.
// False when one cannot be read, set or removed.
bool copy_attributes(const char* from, int to) {
    std::vector<std::string> theirs, mine;
    for (int side = 0; side < 2; ++side) {
        ssize_t length;
        do {
            length = side == 0 ? llistxattr(from, nullptr, 0) : flistxattr(to, nullptr, 0);
        } while (length < 0 && errno == EINTR);
        if (length < 0 && errno == ENOTSUP) continue;  // a file system without them
        if (length < 0) return false;
        std::vector<char> list(size_t(length) + 1);
        length = side == 0 ? llistxattr(from, list.data(), list.size()) : flistxattr(to, list.data(), list.size());
        if (length < 0) return false;
        (side == 0 ? theirs : mine) = attribute_names(list, length);
    }
    for (const std::string& name : mine) {
        bool kept = false;
        for (const std::string& other : theirs) kept = kept || other == name;
        if (!kept && fremovexattr(to, name.c_str()) != 0) return false;
    }
    std::vector<char> value;
    for (const std::string& name : theirs) {
        const ssize_t size = lgetxattr(from, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.resize(size_t(size) + 1);
        const ssize_t got = lgetxattr(from, name.c_str(), value.data(), value.size());
        if (got < 0 || fsetxattr(to, name.c_str(), value.data(), size_t(got), 0) != 0) return false;
    }
    return true;
}

// The room a file system has for this user's files (root may use the part
// kept back for it).
uint64_t room_of(const struct statvfs& fs) {
    return uint64_t(geteuid() == 0 ? fs.f_bfree : fs.f_bavail) * uint64_t(fs.f_frsize);
}

}  // namespace

bool plat_rename_keeps_file(const char* target, int temp_handle) {
    struct stat st;
    if (stat(target, &st) != 0) return true;  // nothing there to keep
    if (st.st_nlink != 1) return false;
    // The new file takes the old one's owner and group, or it may not
    // replace it. (Only root may give a file to another user, and root may
    // also replace another user's file in a sticky folder.)
    struct stat mine;
    if (fstat(temp_handle, &mine) != 0) return false;
    if (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) {
        int r;
        do {
            r = fchown(temp_handle, mine.st_uid != st.st_uid ? st.st_uid : uid_t(-1),
                       mine.st_gid != st.st_gid ? st.st_gid : gid_t(-1));
        } while (r != 0 && errno == EINTR);
        if (r != 0) return false;
    }
    // Its extended attributes go with it (after the owner, whose change
    // would drop some of them).
    return copy_attributes(target, temp_handle);
}

bool plat_room_for_copy(const char* target) {
    struct stat st;
    if (stat(target, &st) != 0) return true;
    char folder[PATH_MAX];
    folder_of(target, folder, sizeof folder);
    struct statvfs fs;
    // Unknown (a file system that counts no blocks, as ramfs): the write says.
    if (statvfs(folder, &fs) != 0 || fs.f_blocks == 0) return true;
    return room_of(fs) >= uint64_t(st.st_size);
}

bool plat_on_kernel_file_system(const char* path) {
    struct statfs fs;
    int r;
    do {
        r = statfs(path, &fs);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // A file still to be made: its folder tells.
        char folder[PATH_MAX];
        folder_of(path, folder, sizeof folder);
        if (statfs(folder, &fs) != 0) return false;
    }
    // The kernel's own file systems: their files are settings and reports of
    // the kernel, not files to write a program's output into.
    static const unsigned long KINDS[] = {
        0x9fa0,      // proc
        0x62656572,  // sysfs
        0x64626720,  // debugfs
        0x74726163,  // tracefs
        0x73636673,  // securityfs
        0x27e0eb,    // cgroup
        0x63677270,  // cgroup2
        0x62656570,  // configfs
        0x6165676c,  // pstore
        0xde5e81e4,  // efivarfs
        0xcafe4a11,  // bpf
        0xf97cff8c,  // selinuxfs
        0x43415d53,  // smackfs
        0x65735543,  // fusectl
        0x42494e4d,  // binfmt_misc
        0x6e736673,  // nsfs
    };
    for (unsigned long kind : KINDS)
        if ((unsigned long)fs.f_type == kind) return true;
    return false;
}

int plat_open_folder(const char* path) {
    int fd;
    do {
        fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool plat_folder_is(int folder, const char* path) {
    struct stat a, b;
    return fstat(folder, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// Whether an unnamed file can be given a name later: through its entry in
// /proc/self/fd, which needs /proc.
bool names_unnamed_files() {
    static const bool can = access("/proc/self/fd", X_OK) == 0;
    return can;
}

// An unnamed file in the folder at path (relative to the folder open on
// `folder`, or the working folder with AT_FDCWD), for reading and writing,
// the owner's alone; -1 with errno.
int create_unnamed(int folder, const char* path) {
    int fd;
    do {
        fd = openat(folder, path, O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Where a file system has no unnamed files (the call is refused as unknown
// or unsupported).
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

int plat_create_unnamed(int folder) {
    if (!names_unnamed_files()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = create_unnamed(folder, ".");
    if (fd < 0 && no_unnamed_files(errno)) errno = EOPNOTSUPP;
    return fd;
}

int plat_create_exclusive_at(int folder, const char* name, bool* exists) {
    int fd;
    do {
        fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (exists) *exists = fd < 0 && errno == EEXIST;
    return fd;
}

int plat_create_scratch(const char* folder) {
    int fd = create_unnamed(AT_FDCWD, folder);
    if (fd >= 0 || !no_unnamed_files(errno)) return fd;
    // A name for an instant, gone before anything is written.
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char path[PATH_MAX];
        if (snprintf(path, sizeof path, "%s/.ferl-scratch-%ld-%u", folder, long(getpid()), serial++) >=
            int(sizeof path)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        do {
            fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            unlink(path);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

namespace {

// Makes a new name in a folder durable: the folder `path` relative to the
// folder open on `at` (or the working folder, AT_FDCWD). The file is already
// in place, so a folder that cannot be synced does not undo it.
void sync_folder(int at, const char* path) {
    const int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The same for the folder that holds target.
void sync_folder_of(const char* target) {
    char dir[PATH_MAX];
    folder_of(target, dir, sizeof dir);
    sync_folder(AT_FDCWD, dir);
}

}  // namespace

bool plat_name_unnamed(int handle, int folder, const char* name, bool durable) {
    char entry[64];
    snprintf(entry, sizeof entry, "/proc/self/fd/%d", handle);
    if (linkat(AT_FDCWD, entry, folder, name, AT_SYMLINK_FOLLOW) != 0) return false;
    if (durable) sync_folder(folder, ".");
    return true;
}

bool plat_replace_at(int folder, const char* name, const char* target, bool durable) {
    if (renameat(folder, name, AT_FDCWD, target) != 0) return false;
    if (durable) sync_folder_of(target);
    return true;
}

bool plat_place_at(int folder, const char* name, const char* target, bool durable) {
    int r = renameat2(folder, name, AT_FDCWD, target, RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a second name, then the first one
        // goes (the second name cannot be made over a file that is there).
        r = linkat(folder, name, AT_FDCWD, target, 0);
        if (r == 0) unlinkat(folder, name, 0);
    }
    if (r != 0) return false;
    if (durable) sync_folder_of(target);
    return true;
}

bool plat_remove_at(int folder, const char* name) { return unlinkat(folder, name, 0) == 0; }

int plat_open_in_place(const char* path, bool* readable) {
    // Never waits on a pipe put in the file's place since it was checked, and
    // never follows a link put there: the links were followed already.
    const int flags = O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    int fd;
    do {
        fd = open(path, O_RDWR | flags);
    } while (fd < 0 && errno == EINTR);
    *readable = fd >= 0;
    if (fd < 0 && errno == EACCES) {
        do {
            fd = open(path, O_WRONLY | flags);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) return -1;
    struct stat st;
    int e = 0;
    if (fstat(fd, &st) != 0) {
        e = errno;
    } else if (!S_ISREG(st.st_mode)) {
        e = EINVAL;  // no longer the regular file that was checked
    } else {
        const int now = fcntl(fd, F_GETFL);
        if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) e = errno;
    }
    if (e) {
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

namespace {

// The signals that stop the process (plat_hold_stop_signals).
sigset_t stop_signals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    sigaddset(&stop, SIGQUIT);
    return stop;
}

}  // namespace

void plat_thread_leaves_stop_signals() {
    const sigset_t stop = stop_signals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

bool plat_lock_handle_wait(int handle) {
    // Let through while waiting, held again after.
    const sigset_t stop = stop_signals();
    sigset_t before;
    pthread_sigmask(SIG_UNBLOCK, &stop, &before);
    int r;
    do {
        r = flock(handle, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    const int e = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = e;
    return r == 0;
}

bool plat_reserve(int handle, uint64_t size) {
    // The file-size limit refuses before anything is written.
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
        errno = EFBIG;
        return false;
    }
    struct stat before;
    if (fstat(handle, &before) != 0) return true;  // unknown: the write says
    const uint64_t now = before.st_size > 0 ? uint64_t(before.st_size) : 0;
    if (size <= now) return true;
    // The free room must hold what the file grows by (a file system that
    // counts no blocks, as ramfs, does not say: the write does).
    struct statvfs fs;
    if (fstatvfs(handle, &fs) == 0 && fs.f_blocks != 0 && size - now > room_of(fs)) {
        errno = ENOSPC;
        return false;
    }
    // Then taken, where the file system can set room aside.
    int r;
    do {
        r = fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, off_t(size));
    } while (r != 0 && errno == EINTR);
    if (r == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return true;
    // What was set aside past the end before the room ran out goes again (a
    // file system that does not take it back itself), and the file keeps
    // the times it had.
    const int e = errno;
    struct stat after;
    if (fstat(handle, &after) == 0 && after.st_blocks > before.st_blocks &&
        ftruncate(handle, before.st_size) == 0) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        futimens(handle, times);
    }
    errno = e;
    return false;
}

bool plat_handle_size(int handle, uint64_t* size) {
    struct stat st;
    if (fstat(handle, &st) != 0 || st.st_size < 0) return false;
    *size = uint64_t(st.st_size);
    return true;
}

bool plat_truncate(int handle, uint64_t size) {
    int r;
    do {
        r = ftruncate(handle, off_t(size));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool plat_read_at(int handle, uint64_t offset, void* data, size_t size) {
    uint8_t* out = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(handle, out + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

namespace {

// Writes all of data at offset; *touched (when given) is set once a byte is
// written. Safe in a signal handler.
bool write_all_at(int handle, uint64_t offset, const uint8_t* data, size_t size, bool* touched = nullptr) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(handle, data + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        if (touched) *touched = true;
        done += size_t(n);
    }
    return true;
}

// Copies size bytes from one file to another, both from their start, through
// here; safe in a signal handler.
bool copy_between(int from, int to, uint64_t size, bool* touched = nullptr) {
    uint8_t block[16384];
    for (uint64_t at = 0; at < size;) {
        const size_t n = size - at < sizeof block ? size_t(size - at) : sizeof block;
        ssize_t got;
        do {
            got = pread(from, block, n, off_t(at));
        } while (got < 0 && errno == EINTR);
        if (got == 0) errno = EIO;  // the source is shorter than it was
        if (got <= 0 || !write_all_at(to, at, block, size_t(got), touched)) return false;
        at += uint64_t(got);
    }
    return true;
}

}  // namespace

bool plat_copy_into(int from, int to, uint64_t size, bool* touched) {
    if (touched) *touched = false;
    // The file system may copy without moving the bytes through here.
    uint64_t done = 0;
    loff_t in = 0, out = 0;
    while (done < size) {
        const ssize_t n = copy_file_range(from, &in, to, &out, size_t(size - done), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0 && touched) *touched = true;
        if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EIO)) return false;
        if (n <= 0) break;
        done += uint64_t(n);
    }
    return done == size || copy_between(from, to, size, touched);
}

int plat_copy_to_unnamed(int from, uint64_t size, const char* folder) {
    const int fd = plat_create_scratch(folder);
    if (fd < 0) return -1;
    if (!plat_copy_into(from, fd, size, nullptr)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool plat_put_back(int target, int copy, const uint8_t* memory, uint64_t size) {
    bool ok = copy >= 0 ? copy_between(copy, target, size) : write_all_at(target, 0, memory, size_t(size));
    // Cut what the new content left beyond the old end.
    if (ftruncate(target, off_t(size)) != 0) ok = false;
    return ok;
}

bool plat_sync_handle(int handle) {
    int r;
    do {
        r = fsync(handle);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

void plat_standard_descriptors_open() {
    for (int n = 0; n <= 2; ++n) {
        if (fcntl(n, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is this one.
        const int fd = open("/dev/null", n == 0 ? O_RDONLY : O_WRONLY);
        if (fd >= 0 && fd != n) close(fd);
    }
}

void plat_hold_stop_signals(bool hold) {
    static int depth = 0;
    static sigset_t before;
    if (hold && depth++ == 0) {
        const sigset_t stop = stop_signals();
        pthread_sigmask(SIG_BLOCK, &stop, &before);
    } else if (!hold && depth > 0 && --depth == 0) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
}

bool plat_path_is_link(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

uint64_t plat_perf_counter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t plat_perf_frequency() { return 1000000000ull; }

void plat_sleep_ms(unsigned ms) {
    timespec want{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec left;
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

// ---------------------------------------------------------------------------
// IPv4 stream sockets

bool plat_net_start() { return true; }
void plat_net_stop() {}

namespace {

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

int plat_tcp_listen(const char* ipv4, int port, int backlog) {
    if (port < 1 || port > 65535) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, ipv4, &addr.sin_addr) != 1) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0 ||
        !set_nonblocking(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

int plat_tcp_accept(int listener) {
    int fd;
    do {
        fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd < 0) return -1;
    if (!set_nonblocking(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

long plat_tcp_recv(int socket, void* buffer, size_t size) {
    ssize_t n;
    do {
        n = recv(socket, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<long>(n);
    return would_block(errno) ? PLAT_WOULD_BLOCK : PLAT_NET_ERROR;
}

long plat_tcp_send(int socket, const void* data, size_t size) {
    ssize_t n;
    do {
        n = send(socket, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<long>(n);
    return would_block(errno) ? PLAT_WOULD_BLOCK : PLAT_NET_ERROR;
}

void plat_tcp_close(int socket) {
    if (socket >= 0) close(socket);
}

bool plat_regular_file_size(FILE* stream, uint64_t* size) {
    struct stat st;
    if (!stream || fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}
