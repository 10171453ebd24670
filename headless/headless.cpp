// The headless run: outputs opened, frames run up to the limit with scripts
// and drivers applied at their start and the per-frame files written after
// them, optional pacing to real time, then the summary, the remaining files
// and the saves.
#include "headless/headless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extensions/hooks.h"
#include "extensions/mod_api.h"
#include "extensions/presentation.h"
#include "extensions/session.h"
#include "extensions/state_file.h"
#include "extensions/video_modes.h"
#include "host/acccoin.h"
#include "cart/fds_hle.h"
#include "host/disk_action.h"
#include "host/fds_hle_host.h"
#include "host/fds_host.h"
#include "host/fds_save.h"
#include "host/numbered_path.h"
#include "host/outputs.h"
#include "host/png.h"
#include "host/save.h"
#include "host/scripts.h"
#include "host/state_chunk.h"
#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/cpu.h"
#include "machine/ppu.h"
#include "machine/ring.h"
#include "machine/trace.h"
#include "machine/zapper.h"
#include "native/module.h"
#include "native/ramview.h"
#include "native/run.h"
#include "platform/file_out.h"
#include "platform/platform.h"
#include "platform/save_atomic.h"
#include "platform/stop_signals.h"

namespace {

// Runs the machine without a window, from opening the outputs to the exit code. Set-up failures
// return at once with 2 through end, which hands the saves to host_finish. Once frames run, a
// failed output only sets a flag, so the remaining outputs are still finished and the flag turns
// the exit code into 2 at the end. Inside the loop, input goes in before cyc_run_frame and the
// per-frame files are written after it, while the machine rests between two frames. Files that
// were opened at the start are closed after the summary.
constexpr double NTSC_FRAME_RATE = 60.0988;

// A total of 0 gives 0.0 rather than a division by zero, so a run without cycles can still print
// its summary.
double percent(uint64_t value, uint64_t total) { return total ? double(value) * 100.0 / double(total) : 0.0; }

const char* video_mode_name(int mode) {
    static const char* const NAMES[] = {"stock", "16:9", "21:9", "32:9", "fit"};
    return mode >= 0 && mode <= 4 ? NAMES[mode] : "?";
}

// The shortcuts the run took, each counted once per use (dot runs, quiet
// stretches) or in cycles (quick cycles, loops passed), on request: with
// CARVALLEX_SHORTCUT_STATS=1 the test-ROM suite checks that a run it compares
// with the reference (every shortcut off) took some, and the reference none.
void print_shortcut_line() {
    const char* on = std::getenv("CARVALLEX_SHORTCUT_STATS");
    if (!on || std::strcmp(on, "1") != 0) return;
    std::printf("shortcuts: ppu_behind=%llu oam_behind=%llu scroll_behind=%llu ppu_paths=%llu access_ahead=%llu "
                "apu_quiet=%llu quick_cycles=%llu loop_cycles=%llu status_loop_cycles=%llu\n",
                (unsigned long long)hw_ppu_runs_behind, (unsigned long long)ppu_oam_writes_behind,
                (unsigned long long)ppu_scroll_writes_behind, (unsigned long long)ppu_short_paths,
                (unsigned long long)hw_access_runs_ahead, (unsigned long long)apu_quiet_stretches,
                (unsigned long long)cpu_quick_cycles, (unsigned long long)cpu_loop_cycles_passed,
                (unsigned long long)cpu_status_loop_cycles_passed);
}

void print_summary(const host_options& o, long frames, const acccoin_driver& driver) {
    uint64_t cycles = cyc_cycle_count();
    uint64_t native = cyc_run_native_cycles;
    std::printf("mode=%s frames=%ld cycles=%llu native_cycles=%llu (%.1f%%)%s\n",
                cyc_run_native ? "native" : "interp-only", frames, (unsigned long long)cycles,
                (unsigned long long)native, percent(native, cycles), o.acccoin && driver.timeout ? " TIMEOUT" : "");
    // RAM-view cycles are part of the native cycles, so the ROM share is what is left after
    // subtracting them.
    uint64_t view_cycles = cyc_ramview_stats[0];
    if (cycles && (cyc_ramview_count() || view_cycles))
        std::printf("  native: ROM %llu (%.1f%%)  RAM views %llu (%.1f%%)\n",
                    (unsigned long long)(native - view_cycles), percent(native - view_cycles, cycles),
                    (unsigned long long)view_cycles, percent(view_cycles, cycles));
    // This line is printed in pieces: the last two parts appear only when their counters are
    // non-zero, and the newline follows separately.
    if (cycles && cyc_run_native && native != cycles) {
        std::printf("  interpreted: ROM %llu (%.1f%%, add to cycle_seed_file)  RAM %llu (%.1f%%, CPU RAM code no "
                    "view covers: --capture-log)",
                    (unsigned long long)cyc_run_interp_rom_cycles, percent(cyc_run_interp_rom_cycles, cycles),
                    (unsigned long long)cyc_run_interp_ram_cycles, percent(cyc_run_interp_ram_cycles, cycles));
        if (cyc_run_interp_prg_ram_cycles)
            std::printf("  $6000+ %llu (%.1f%%, cartridge RAM, or ROM below $8000)",
                        (unsigned long long)cyc_run_interp_prg_ram_cycles,
                        percent(cyc_run_interp_prg_ram_cycles, cycles));
        if (cyc_run_interp_other_cycles)
            std::printf("  $2000-$5FFF %llu (%.1f%%)", (unsigned long long)cyc_run_interp_other_cycles,
                        percent(cyc_run_interp_other_cycles, cycles));
        std::printf("\n");
    }
    if (cyc_native_ram_view_count)
        std::printf("  ram views: %u compiled (%u usable here), %llu entries, %llu validated, %llu rejected, %llu "
                    "invalidated by stores, %llu block exits after code stores, %llu RAM instructions interpreted\n",
                    cyc_native_ram_view_count, cyc_ramview_count(), (unsigned long long)cyc_ramview_stats[1],
                    (unsigned long long)cyc_ramview_stats[2], (unsigned long long)cyc_ramview_stats[3],
                    (unsigned long long)cyc_ramview_stats[4], (unsigned long long)cyc_ramview_stats[5],
                    (unsigned long long)cyc_ramview_stats[6]);
    if (cyc_native_hook_site_count) {
        uint64_t hooks[3] = {};
        // The array order differs from the printed order, which is calls, scopes, cycles,
        // failures; hence the indices 1, 0, 3, 2 below.
        uint64_t mods[4] = {};  // scopes, calls, failures, cycles
        cyc_hooks_stats(-1, hooks);
        cyc_mod_stats(mods);
        std::printf("mod hooks: %u sites, %llu callbacks run, %llu handled, %llu content mismatches; isolated "
                    "calls: %llu in %llu scopes, %llu cycles, %llu failed\n",
                    cyc_native_hook_site_count, (unsigned long long)hooks[0], (unsigned long long)hooks[1],
                    (unsigned long long)hooks[2], (unsigned long long)mods[1], (unsigned long long)mods[0],
                    (unsigned long long)mods[3], (unsigned long long)mods[2]);
    }
    if (o.present_out) {
        cyc_render_counts counts{};
        cyc_render_stats(&counts);
        int mode = cyc_video_mode();
        std::printf("present: width %d (%s), %llu composed, %llu pillarboxed, %llu native\n", cyc_video_width(),
                    video_mode_name(mode), (unsigned long long)counts.composed,
                    (unsigned long long)counts.pillarboxed, (unsigned long long)counts.native);
    }
    print_shortcut_line();
}

// Whether a file asked for after frame `at` could be written: the frame lies
// in the frames this run ran (first up to before end); else the message.
bool frame_ran(const char* option, const char* path, long at, long first, long end) {
    // The range is half open. A run that continues at frame 100 and stops with frame at 200 ran
    // 100 to 199: asking for 99 reports "started after", asking for 200 reports "ended before".
    if (at >= first && at < end) return true;
    std::fprintf(stderr, "%s %s: the run %s frame %ld\n", option, path,
                 at < first ? "started after" : "ended before", at);
    return false;
}

// Drains the audio queue in blocks until a read returns nothing. The session's audio is mixed into
// the block before it is written, and *samples grows by the number of 16-bit values, which the
// final WAV header needs.
void write_wav_samples(FILE* wav, uint32_t* samples) {
    static int16_t block[4096];
    for (;;) {
        int n = cyc_audio_read(block, 4096);
        if (n <= 0) return;
        cyc_session_audio_mix(block, n);
        std::fwrite(block, sizeof(int16_t), size_t(n), wav);
        *samples += uint32_t(n);
    }
}

// The run loop observes one line. When an observer was already installed
// (the game extras' line-8 capture), the frame log at line 240 shares it: each
// hit runs its own observer and re-arms the other's line, so both run every
// frame.
void (*s_earlier_observer)();
int32_t s_earlier_line = -1;

void observe_both() {
    // hw_observe_line still holds the line that was just hit, so it tells which of the two
    // observers is due. With an earlier line of 8 it alternates 8, 240, 8, 240. The line is
    // switched after the observer call, so the new value is the one that stays.
    if (hw_observe_line == 240) {
        observe_frame_log();
        hw_observe_line = s_earlier_line;
    } else {
        s_earlier_observer();
        hw_observe_line = 240;
    }
}

}  // namespace

int headless_run(const host_run* run) {
    const host_options& o = *run->options;
    // Every way out after this point attempts the saves.
    auto end = [run](int code) { return host_finish(run->cart_save, run->datach_save, code); };
    // Collected from here to the end instead of returning, so that one bad output does not cost
    // the others.
    bool failed = false;  // an output could not be written: the run ends with 2

    // Set-up.
    FILE* hash_file = nullptr;
    FILE* trace_file = nullptr;
    if (o.hash_out) {
        if (!(hash_file = open_output(o.hash_out, true))) return end(2);
        cyc_trace_enabled = 1;
    }
    if (o.trace_out && o.trace_frame >= 0) {
        if (!(trace_file = open_output(o.trace_out, true))) return end(2);
        cyc_trace_enabled = 1;
    }
    if (o.capture_log) cyc_ramview_capture_start();
    if (o.miss_log) {
        // Owned by the run loop's tables for the rest of the process.
        uint64_t slots = cyc_run_miss_slots();
        // At least one element is requested because calloc may return null for a size of 0, which
        // the check below would take for a failed allocation.
        cyc_run_miss = static_cast<uint32_t*>(std::calloc(slots ? slots : 1, sizeof(uint32_t)));
        cyc_run_ram_miss = static_cast<uint32_t*>(std::calloc(65536, sizeof(uint32_t)));
        cyc_run_ram_opcodes = static_cast<uint8_t(*)[32]>(std::calloc(65536, 32));
        if (!cyc_run_miss || !cyc_run_ram_miss || !cyc_run_ram_opcodes) {
            std::fprintf(stderr, "cannot allocate the miss tables\n");
            return end(2);
        }
    }
    FILE* frame_log = nullptr;
    if (o.frame_log) {
        if (!(frame_log = open_output(o.frame_log, false))) return end(2);
        write_frame_log_header(frame_log);
        if (o.frame_log_at == 1) {
            observe_log = frame_log;
            observe_first = o.frame_log_first;
            observe_last = o.frame_log_last;
            s_earlier_observer = cyc_run_observer;
            s_earlier_line = hw_observe_line;
            if (s_earlier_observer && s_earlier_line >= 0 && s_earlier_line != 240) {
                cyc_run_observer = observe_both;
                hw_observe_line = s_earlier_line;
            } else {
                s_earlier_observer = nullptr;
                hw_observe_line = 240;
                cyc_run_observer = observe_frame_log;
            }
        }
    }
    // The session answers the proposed 48000 Hz with the rate to use; the same value must reach
    // both cyc_audio_enable and the WAV header, or the file would play at the wrong speed.
    int rate = cyc_session_audio_rate(48000);
    FILE* wav = nullptr;
    uint32_t wav_samples = 0;
    if (o.wav_out) {
        // A machine without audio output is not an error: wav stays null, the per-frame write is
        // skipped and the run goes on.
        if (!cyc_audio_enable(rate)) {
            std::fprintf(stderr, "%s has no audio output\n", cyc_hw_name());
        } else if (!(wav = open_output(o.wav_out, false, FILE_OUT_SEEKS))) {
            return end(2);
        } else {
            // The sample count is not known yet, so the header goes out with 0 and is written
            // again at the end with the real count. That is why the file is opened with
            // FILE_OUT_SEEKS.
            wav_header(wav, uint32_t(rate), 0);
            std::printf("audio: %d Hz, %s output stage%s\n", rate, cyc_console_name(cyc_console()),
                        run->console_type == 0 ? " (the board's default)" : "");
        }
    }
    acccoin_driver driver;
    // Initialised even when the driver is not used, because the summary takes it in any case.
    acccoin_driver_init(&driver);
    acccoin_spam spam{};
    bool spamming = o.spam_page >= 0;
    if (spamming)
        acccoin_spam_init(&spam, run->prg, run->prg_size, o.spam_page, o.spam_row, o.spam_seed, !o.spam_no_dpad);
    if (o.input && !load_input(o.input)) return end(2);

    long frame = 0;
    if (o.load_state) {
        char error[256] = "";
        if (!cyc_state_load_file(o.load_state, error, sizeof error)) {
            std::fprintf(stderr, "--load-state %s: %s\n", o.load_state, error);
            return end(2);
        }
        cyc_session_state_loaded();
        // Frame numbers go on from the saved run, so scripts, dump frames and the --frames limit
        // count from the state's own frame and not from 0. A state from frame 600 with a limit of
        // 700 runs 100 frames.
        frame = s_loaded_frame;
        scripts_state_loaded(frame);
        std::printf("state: loaded %s, continuing at frame %ld\n", o.load_state, frame);
    }
    if (o.zapper_input) {
        cyc_zapper_info zapper{};
        cyc_zapper_state(&zapper);
        // Checked after the state load, so the port is looked up on the machine as it will run.
        if (zapper.port == 0) {
            std::fprintf(stderr, "--zapper-input needs a Zapper port\n");
            return end(2);
        }
        // Steps that lie before the starting frame are then passed over: after a state at frame
        // 600, a step for 599 is skipped and one for 600 is still to come.
        if (!load_zapper_input(o.zapper_input)) return end(2);
        while (zapper_next < zapper_count && zapper_steps[zapper_next].frame < frame) ++zapper_next;
    }
    // A negative value means the option was not given; 0 is passed on like other values.
    if (o.extra_scanlines >= 0 && !cyc_set_extra_scanlines(unsigned(o.extra_scanlines))) {
        std::fprintf(stderr, "--extra-scanlines requires an MMC1 or MMC3 cartridge\n");
        return end(2);
    }
    double start = wall_seconds();
    double deadline = start;
    const long first_frame = frame;  // after a loaded state, its frame
    const bool is_disk = cyc_is_fds();
    long load_frames = 0;
    double load_seconds = 0;

    // Frames. A state save that fails ends the run after its frame; the
    // other outputs and the saves are still written.
    bool limited = o.frames_given || !o.acccoin;
    bool state_failed = false;
    // Without a limit, which takes an AccuracyCoin run with no --frames, the loop ends through one
    // of the breaks at its bottom: the driver is done, a state save failed or a stop was
    // requested.
    while (!limited || frame < o.frames) {
        // f is the index of the frame being run, and frame becomes f + 1 once it has run. Options
        // that name a frame are compared with f, so frame 0 is the first one of a fresh run.
        long f = frame;
        if (o.barcode && f == o.barcode_frame) cyc_scan_barcode(o.barcode, o.barcode_module_cycles);
        // One source drives controller 0: spam mode comes before the test driver, and scripted
        // input runs only without both. Spam and driver decide from the CPU RAM as the previous
        // frame left it.
        if (spamming)
            cyc_set_controller(0, acccoin_spam_tick(&spam, cyc_cpu_ram(), stdout));
        else if (o.acccoin)
            cyc_set_controller(0, acccoin_driver_tick(&driver, cyc_cpu_ram()));
        else
            input_tick(f);
        // Set again for each frame, so the trace file receives just the chosen frame; in other
        // frames the pointer is null.
        cyc_trace_file = f == o.trace_frame ? trace_file : nullptr;
        zapper_tick(f);
        if (disk_event_count > 0) disk_tick(f);
        // The disk host gets emulated time in milliseconds, derived from the frame number and not
        // from the clock, so it does not depend on how fast the run goes: frame 600 is 9983 ms.
        cyc_host_disk_frame(uint64_t(double(f) * 1000.0 / NTSC_FRAME_RATE), f);
        // Must be set before the frame runs, because the line observer can fire in the middle of
        // it.
        observe_frame = int32_t(f);

        const double t0 = wall_seconds();
        cyc_session_frame_begin();
        cyc_run_frame();
        cyc_session_frame_end();
        frame = f + 1;
        fds_save_frame(frame);

        // Disk loads: counted, and run unpaced under fast-load.
        const bool loading = is_disk && cyc_fds_hle_loading();
        // Asked after the frame, so a frame counts as loading when the load is still under way at
        // its end.
        if (loading) load_frames++;
        const bool unpaced = loading && cyc_host_hle_plan().on[1];
        // The deadline moves on from its old value and not from the present time, so small delays
        // in single frames do not add up to drift.
        if (o.realtime && !unpaced) {
            deadline += cyc_frame_seconds();
            wait_until(deadline);
        }
        if (loading) {
            const double now = wall_seconds();
            // The time since t0 includes the pacing wait when a loading frame was paced.
            load_seconds += now - t0;
            // An unpaced frame does not advance the deadline, so it is moved to the present here.
            // Left behind, or ahead after a quick load, it would make the following frames rush or
            // stall until the two met again.
            if (o.realtime && unpaced) deadline = now;
        }

        // A negative last frame leaves the range open at its end.
        if (frame_log && o.frame_log_at == 0 && f >= o.frame_log_first &&
            (o.frame_log_last < 0 || f <= o.frame_log_last))
            write_frame_log(frame_log, f);
        if (hash_file) write_hash_line(hash_file, f);
        if (wav) write_wav_samples(wav, &wav_samples);
        if (o.state_out && f == o.state_frame && !write_dump(o.state_out, cyc_hw_state_dump)) failed = true;
        // Frame 0 is included: a step of 50 writes after frames 0, 50 and 100. The time passed is
        // that of the frame's end, hence f + 1.
        if (o.present_out && o.present_every > 0 && f % o.present_every == 0 &&
            !write_presentation(o.present_out, f, double(f + 1) * 1000.0 / NTSC_FRAME_RATE, true))
            failed = true;
        if (o.screenshot && o.shot_every > 0 && f % o.shot_every == 0) {
            char name[1024];
            numbered_path(name, o.screenshot, f);
            int error = 0;
            if (!cyc_write_png(name, cyc_frame_argb(), 256, 240, &error)) {
                output_failed(name, error);
                failed = true;
            }
        }
        if (o.mem_out && f == o.mem_frame && !write_dump(o.mem_out, cyc_mem_state_dump)) failed = true;
        // The whole list is walked, so several saves may name the same frame. After a failure the
        // others for this frame are still tried, and only then does the loop end.
        for (int32_t i = 0; i < s_state_save_count; ++i) {
            if (s_state_saves[i].frame != f) continue;
            char error[256] = "";
            if (!cyc_state_save_file(s_state_saves[i].path, error, sizeof error)) {
                std::fprintf(stderr, "--save-state %s: %s\n", s_state_saves[i].path, error);
                state_failed = failed = true;
                continue;
            }
            std::printf("state: saved %s after frame %ld\n", s_state_saves[i].path, f);
        }
        // Placed after the frame's outputs, so the last frame is written in full before the run
        // ends.
        if (state_failed || (o.acccoin && driver.done)) break;
        // A stop request (also one made during the start-up) ends the run
        // here as the frame limit would.
        if (plat_stop_requested()) break;
    }
    // Held in a variable so that the message and the handling of missed frames agree; a request
    // that arrives during the shut-down affects only the exit code, which asks again.
    const bool stopped = plat_stop_requested() != 0;
    if (stopped)
        std::fprintf(stderr,
                     "[cyc headless] interrupted by %s: the run ends at frame %ld; writing its outputs and saves\n",
                     plat_stop_name(), frame);

    // Shut-down: every output is finished on its own, a failed one named and
    // the others still written.
    cyc_trace_file = nullptr;
    if (spamming)
        std::printf("spam: %d results, %d passed, %d failed\n", spam.results, spam.passes, spam.results - spam.passes);
    print_summary(o, frame, driver);
    // The result is kept and counted at the end, so a failed disk save does not hold up the
    // outputs that follow.
    const bool disk_saved = fds_save_flush_at_exit();
    if (cyc_is_fds()) {
        fds_host_exit_line();
        fds_host_hle_line(load_frames, load_seconds, o.realtime, wall_seconds() - start);
    }
    if (o.ring_out) {
        FILE* f = open_output(o.ring_out, true);
        if (f) cyc_ring_dump(f, uint32_t(o.ring_first), uint32_t(o.ring_last));
        if (!f || !close_output(f, o.ring_out)) failed = true;
    }
    // The observer and its log pointer are taken out before the file is closed, so nothing can
    // write to a closed file.
    if (frame_log) {
        observe_log = nullptr;
        cyc_run_observer = s_earlier_observer;
        if (s_earlier_observer) hw_observe_line = s_earlier_line;
        if (!close_output(frame_log, o.frame_log)) failed = true;
    }
    if (cyc_run_miss && !write_miss_log(o.miss_log)) failed = true;
    if (o.capture_log) {
        char why[160] = "";
        int variants = cyc_ramview_capture_write(o.capture_log, cyc_native_program_name, why, sizeof why);
        // A negative count is the failure signal, with the reason in why; 0 variants is a success.
        if (variants < 0) {
            std::fprintf(stderr, "cannot write %s: %s\n", o.capture_log, why);
            failed = true;
        } else {
            std::printf("capture-log: %llu RAM instructions ran with no view this run; %ld instruction variants -> %s\n",
                        (unsigned long long)cyc_ramview_stats[6], long(variants), o.capture_log);
        }
    }
    if (o.ram_view_list) {
        FILE* f = open_output(o.ram_view_list, true);
        if (f) cyc_ramview_list(f);
        if (!f || !close_output(f, o.ram_view_list)) failed = true;
    }
    if (wav) {
        // Second writing of the header, now with the count gathered over the run; it has to come
        // before the file is closed.
        wav_header(wav, uint32_t(rate), wav_samples);
        if (!close_output(wav, o.wav_out)) failed = true;
    }
    if (hash_file && !close_output(hash_file, o.hash_out)) failed = true;
    // A trace of a frame the run never ran is given up, not left behind empty.
    const bool trace_missed =
        trace_file && !frame_ran("--trace-out", o.trace_out, o.trace_frame, first_frame, frame);
    if (trace_missed)
        plat_out_discard(trace_file);
    else if (trace_file && !close_output(trace_file, o.trace_out))
        failed = true;
    // The final picture goes to the plain path, in addition to the numbered ones from the loop.
    if (o.screenshot) {
        int error = 0;
        if (!cyc_write_png(o.screenshot, cyc_frame_argb(), 256, 240, &error)) {
            output_failed(o.screenshot, error);
            failed = true;
        }
    }
    // frame already counts past the last one, so frame - 1 names it and frame gives its end time,
    // matching the f and f + 1 used in the loop.
    if (o.present_out &&
        !write_presentation(o.present_out, frame - 1, double(frame) * 1000.0 / NTSC_FRAME_RATE, false))
        failed = true;
    // A file asked for at a frame the run never ran: a failure, and a trace
    // opened at the start is not left behind empty. A run cut short by a stop
    // request says so too, but ends with the request's status.
    bool missed = false;
    for (int32_t i = 0; i < s_state_save_count; ++i)
        if (!frame_ran("--save-state", s_state_saves[i].path, s_state_saves[i].frame, first_frame, frame))
            missed = true;
    // A negative frame means that none was named, so there is nothing to miss.
    if (o.state_out && o.state_frame >= 0 && !frame_ran("--state-out", o.state_out, o.state_frame, first_frame, frame))
        missed = true;
    if (o.mem_out && o.mem_frame >= 0 && !frame_ran("--mem-out", o.mem_out, o.mem_frame, first_frame, frame))
        missed = true;
    if (trace_missed) missed = true;
    if (missed && !stopped) failed = true;
    // The pointer and both counters are cleared together, so no index is left pointing into freed
    // steps.
    std::free(zapper_steps);
    zapper_steps = nullptr;
    zapper_count = zapper_next = 0;
    std::fflush(stdout);

    if (!disk_saved) failed = true;
    int code = 0;
    if (o.acccoin) {
        // A driver timeout gives 1, as does a test that failed or has not run, or a ROM in which
        // no tests are found. A frame limit that cuts the tests short can therefore end with 1
        // too.
        code = acccoin_finish(&driver, run->prg, run->prg_size, cyc_cpu_ram(), stdout);
        std::fflush(stdout);
    }
    // Asked to stop (also during the shut-down): the request's status, once
    // everything is written; a failed output or save still ends with 2.
    if (const int stop = plat_stop_requested()) code = stop;
    // A failure outranks the other results: a test run that would end with 1 ends with 2 when its
    // WAV file could not be closed.
    return end(failed ? 2 : code);
}
