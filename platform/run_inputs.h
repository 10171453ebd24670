// The files this run reads, known by identity (device and inode; Windows:
// volume serial and file index), so that no writer of the run can put its
// output over one of them however the output is spelled: a second name, a
// "sub/../" detour, a symbolic or a hard link. Readers register a file when
// they open it (file_open_read does it for every read); the host registers
// what it will read before anything is written. Every writer of the file
// layer (plain outputs, atomic replacement, appends) asks here before it
// touches its target.
#pragma once
#include <cstddef>
#include <cstdint>

// What a file is to the run. A writer may replace a registered file only when
// every registration of that file is of its own kind: the battery save is read
// at start and written at exit, the settings file is read and saved, a state
// slot is loaded and saved again; nothing replaces the image, a script or the
// BIOS. Plain outputs own nothing.
enum file_role : uint8_t {
    FILE_ROLE_NONE = 0,     // read only; an output that replaces no input
    FILE_ROLE_SAVE,         // the cartridge's battery save or the disk save (--save-file)
    FILE_ROLE_DATACH_SAVE,  // the Datach's shared EEPROM
    FILE_ROLE_STATE,        // save states loaded and saved by the window (slots, control port)
    FILE_ROLE_SETTINGS,     // the window's settings file
    FILE_ROLE_MISS_LOG,     // logs merged with what they held before
    FILE_ROLE_CAPTURE_LOG,
    FILE_ROLE_LAUNCHER_INI,  // the launcher's remembered ROM
};

// Registers the file open on handle (fstat) as read by the run: `what` says
// how it was read ("the image", "--input"), `path` how it was named; both are
// kept for the message. A file registered again with the same role and
// identity is kept once.
void run_input_add_handle(int handle, const char* what, const char* path, file_role role);
// Registers the file at path when it exists (stat, links followed): a file
// the run will read later, registered before any output is opened.
void run_input_add_path(const char* path, const char* what, file_role role);

// Whether a writer of `role` may replace the file of that identity. False
// when it is registered under another role, with the message in why: "OUTPUT
// is the same file as WHAT PATH: an output may not overwrite an input of the
// run" (output as the writer names it).
bool run_input_may_write(uint64_t device, uint64_t inode, file_role role, const char* output, char* why,
                         size_t why_size);
// The same for an existing file at path (links followed); a path that names
// nothing may be written.
bool run_input_may_write_path(const char* path, file_role role, char* why, size_t why_size);

// The identity of the file at path (links followed); false when it names
// nothing.
bool run_input_identity(const char* path, uint64_t* device, uint64_t* inode);
// A writer of the run has replaced the file of that identity with the file
// now at path: its registrations move to the new file, so that it stays
// protected and a later file that happens to get the old identity does not
// pass for it.
void run_input_replaced(uint64_t device, uint64_t inode, const char* path);

// The registrations made so far, and taking back those made since: a reader
// whose file turned out not to be usable (a save state that did not load)
// leaves the file no input of the run. A file that was registered before the
// mark stays registered.
size_t run_input_mark();
void run_input_forget_since(size_t mark);

// Whether a writer's reason is this registry's refusal: a sentence that
// names the output itself, printed as it is rather than after "cannot write
// PATH: ".
bool run_input_refusal(const char* reason);

// Forgets every registration (tests that run several start-ups in one process).
void run_inputs_clear();
