// One declared function-hook site of the generated module (cyc_native_hook_sites).
// The record belongs to the module's contract, below the extensions.
#pragma once
#include "native/hook_site_table.h"
