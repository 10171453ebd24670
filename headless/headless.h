// The headless front-end: the frame loop with its outputs, summary and saves.
#pragma once
#include "host/host_main.h"

// Runs the headless session the start-up prepared; returns the exit code.
int headless_run(const host_run* run);
