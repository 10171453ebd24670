// Machine snapshots: an in-memory copy of everything running code can change,
// taken and put back within one frame by isolated mod scopes. Not a file:
// no header, no checks, and without the picture buffers, the trace hash, the
// event ring and PRG or CHR ROM.
#pragma once
#include <cstddef>
#include <cstdint>

struct cyc_snapshot;

// A new snapshot sized for the loaded machine, or null when out of memory.
cyc_snapshot* cyc_snapshot_new();
void cyc_snapshot_free(cyc_snapshot* snapshot);
// True when the loaded machine needs buffers of other sizes than the
// snapshot was made with: the owner must then make a new one.
bool cyc_snapshot_stale(const cyc_snapshot* snapshot);
void cyc_snapshot_take(cyc_snapshot* snapshot);
void cyc_snapshot_restore(const cyc_snapshot* snapshot);
// The 2 KB CPU RAM inside the snapshot's copy of the bus record.
uint8_t* cyc_snapshot_cpu_ram(cyc_snapshot* snapshot);
// The cartridge RAM inside the snapshot's copy of the cartridge record, its
// size taken from the running cartridge (32768 for the disk system).
uint8_t* cyc_snapshot_cart_ram(cyc_snapshot* snapshot, size_t* size);
