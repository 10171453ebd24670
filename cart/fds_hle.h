// The disk loading assist: watches the BIOS's disk-ID check and the drive to
// put in the side a disk program asks for (auto-swap), and tells the hosts
// which frames are disk loads (fast-load).
#pragma once
#include <cstddef>
#include <cstdint>

struct cyc_fds_hle_config {
    uint8_t auto_swap;
    uint8_t fast_load;
    uint16_t id_check;    // address of the BIOS instruction starting the ID check; 0 none
    uint16_t id_pointer;  // zero-page address of the pointer to the 10 expected bytes
};

struct cyc_fds_hle_report {
    uint8_t auto_swap;
    uint8_t fast_load;
    uint8_t anchor_known;
    uint8_t loading;
    int32_t pending_target;  // -1 when no step is pending
    uint32_t swaps, bumps, spans, id_requests;
};

// The assist's state; its byte image is the save-state "FDSH" block.
struct fds_hle_state {
    uint8_t auto_swap;
    uint8_t fast_load;
    uint16_t id_check;
    uint16_t id_pointer;
    uint8_t zero0[2];
    uint64_t anchor_cycle;
    uint8_t armed;
    uint8_t activity;  // bit 0 ID request, bit 1 data access or transfer, bit 2 rewind
    uint8_t zero1[2];
    uint32_t status_reads;
    uint8_t rewinding;
    uint8_t zero2[3];
    int32_t countdown;
    uint8_t loading;
    uint8_t span_open;
    uint8_t zero3[2];
    uint32_t span_first, span_last, span_frames, span_idle, spans_closed, id_requests;
    uint8_t pending;  // 0 none, 1 eject due, 2 insert due
    uint8_t hold;
    uint8_t target;
    uint8_t poll_armed;
    uint8_t attempts;
    uint8_t user_took_over;
    uint8_t ejected;  // 255 none
    uint8_t zero4;
    uint16_t poll_frames;
    uint16_t idle_frames;
    uint32_t swaps;
    uint32_t bumps;
};
static_assert(sizeof(fds_hle_state) == 80);

void cyc_fds_hle_configure(const cyc_fds_hle_config* config);
void* fds_hle_state_ptr(size_t* size);
void fds_hle_power_on();
void fds_hle_snoop(uint16_t address);
void fds_hle_status_read();
void fds_hle_data();
void fds_hle_transfer();
void fds_hle_rewind();
void fds_hle_ready();
void fds_hle_host_disk_change();
void fds_hle_frame_end();
bool cyc_fds_hle_loading();
void cyc_fds_hle_status(cyc_fds_hle_report* report);
uint64_t fds_hle_state_hash(uint64_t h);

// The save-state block: its size, writing it, and checking (and with apply,
// taking) a stored one. A refused block leaves the state untouched.
constexpr size_t FDS_HLE_BLOCK_SIZE = 80;
size_t fds_hle_serialize(uint8_t* buffer, size_t capacity);
bool fds_hle_deserialize(const uint8_t* block, size_t size, bool apply);
// A snapshot's copy of the whole block, configuration included.
void fds_hle_restore(const uint8_t* block);
