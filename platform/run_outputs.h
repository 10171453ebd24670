// The files this run will write, claimed as they are named (the command
// line's outputs and saves at start, a control-port request when it comes),
// so that two writers of one run never write one file: a second writer is
// refused with both names before anything is written. A file is known by its
// identity when it exists (device and inode; Windows: volume serial and file
// index), and always by its folder's identity and its name, so a file still to
// be made is recognised under every spelling too. A claimed file is located
// again each time it is compared: one its writer has replaced since is still
// the claimed file, and the identity it had is not taken for another file's.
// A writer of numbered pictures claims every name it can make at once, the
// frames of a window run having no end. The file layer asks here before it
// replaces a file: a claimed file is written only by a writer of the claim's
// kind (file_role), so a quick-state slot never lands on the battery save.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/run_inputs.h"

// Claims the file at path for the writer `what` ("--hash-out",
// "control port save_state"), of kind `role`. A writer may claim its own file
// again. False, nothing claimed, when another writer has claimed the same file,
// with the sentence in why: "WHAT PATH is the same file as OTHER OTHERPATH: two
// outputs of the run may not write one file"; also false with the system's
// reason when the path's folder cannot be examined (the claim is then left to
// the writer, which meets the same reason).
bool run_output_claim(const char* path, const char* what, file_role role, char* why, size_t why_size);
// Whether run_output_claim would claim the file for that writer, claiming
// nothing (a writer that claims only what it has written: a control-port
// request asks first and claims once its file is written).
bool run_output_claimable(const char* path, const char* what, file_role role, char* why, size_t why_size);

// Claims for the writer `what` ("--screenshot", given `path`) every name of
// its numbered pictures: STEM "_" five or more digits EXTENSION (stem: the
// path up to its extension, folder included), in the stem's folder however
// the folder is spelled. False, nothing claimed, when another writer has
// claimed a file of that form or numbered names of the same form ("a numbered
// picture of WHAT PATH is the same file as OTHER OTHERPATH: two outputs of the
// run may not write one file"), or when a file of that form is already in the
// folder and is an input of the run ("NAME, a numbered picture of WHAT PATH,
// is the same file as ...: an output may not overwrite an input of the run").
// Another writer's claim of a file of that form is refused after it with
// "... is the same file as a numbered picture of WHAT PATH: ...".
bool run_output_claim_numbered(const char* stem, const char* extension, const char* what, const char* path,
                               file_role role, char* why, size_t why_size);

// Whether a writer of `role` may write the file at path (links followed): true
// when no writer claimed it, or when one of its claims is of that role. Else
// false with the sentence in why: "SHOWN is the same file as OTHER
// OTHERPATH: two outputs of the run may not write one file" (shown: how the
// writer names the file, the path when null).
bool run_output_may_write(const char* path, file_role role, const char* shown, char* why, size_t why_size);

// Forgets every claim (tests that run several start-ups in one process).
void run_outputs_clear();
