// Hook sites and the mod API with generated code: the mod_calls program's
// module declares three sites (one named with a good signature, one unnamed
// with a wrong signature, one unnamed with a good one) and a RAM view of its
// main loop. Every run here is made natively and on the interpreter alone,
// and both must leave the same hash lines and counters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "extensions/hooks.h"
#include "extensions/mod_api.h"
#include "machine/ring.h"
#include "native/module.h"
#include "native/ramview.h"
#include "tests/unit/mod_rig.h"

using namespace modrig;

namespace {

const board NROM{"nrom", 0, 0, 32, 8};
constexpr uint16_t SITE_FRAME = 0xE039;  // named "frame", signature checked
constexpr uint16_t SITE_BAD = 0xE03C;    // unnamed, wrong signature
constexpr uint16_t SITE_PAIR = 0xE03F;   // unnamed, plug-ins "a" and "b"

// What the plug-ins do and what they saw.
enum class act { pass, handle, move_pc };
act frame_act = act::pass, a_act = act::pass;
int frame_calls, bad_calls, a_calls, b_calls;

// Reads the operand of a three-byte absolute jump, low byte first: $34 at at+1 and $12 at at+2
// give $1234. The casts wrap an address past $FFFF to $0000.
uint16_t jmp_target(uint16_t at) { return uint16_t(cyc_mod_peek(uint16_t(at + 1)) | cyc_mod_peek(uint16_t(at + 2)) << 8); }

// A nonzero result claims the call, so the site's routine is skipped; zero lets it run. frame_act
// chooses between the two.
int on_frame(uint16_t) {
    ++frame_calls;
    return frame_act == act::handle;
}
// Claims the call if it is ever reached, so a signature check that let it through would show both
// in bad_calls and in a $22 count that stops advancing.
int on_bad(uint16_t) {
    ++bad_calls;
    return 1;
}
// With move_pc it goes where the jump at the site leads anyway, so the routine still runs once
// although the pc has left the site. It returns 0 even then: the changed pc alone must stop the
// firing.
int on_a(uint16_t pc) {
    ++a_calls;
    if (a_act == act::move_pc) cpu.pc = jmp_target(pc);
    return 0;
}
int on_b(uint16_t) {
    ++b_calls;
    return 0;
}

// The plug-ins every firing test uses (registering again is harmless),
// validated and enabled.
void plug_in() {
    // A failed ASSERT leaves only plug_in, not the test that called it.
    ASSERT_TRUE(nes_mod_register_function_entry_plugin("frame", SITE_FRAME, on_frame));
    ASSERT_TRUE(nes_mod_register_function_entry_plugin("bad", SITE_BAD, on_bad));
    ASSERT_TRUE(nes_mod_register_function_entry_plugin("a", SITE_PAIR, on_a));
    ASSERT_TRUE(nes_mod_register_function_entry_plugin("b", SITE_PAIR, on_b));
    ASSERT_TRUE(cyc_hooks_validate());
    for (const char* name : {"frame", "bad", "a", "b"}) ASSERT_TRUE(nes_mod_set_function_hook_enabled(name, 1));
    ASSERT_EQ(cyc_hooks_armed, 1);
}

struct outcome {
    std::string lines;
    // One row per site: calls made to plug-ins, calls handled, and arrivals turned away for a
    // wrong signature.
    uint64_t site[3][3];
    int frame_calls, bad_calls, a_calls, b_calls;
    uint8_t counts[3];  // $21, $22, $24: the three site routines ran
    // Compares every member, the arrays element by element, so one differing counter makes two
    // runs unequal.
    bool operator==(const outcome& o) const = default;
};

// Boots, runs frames natively or on the interpreter alone, and gathers what
// the sites did.
outcome run(bool native, int frames) {
    outcome o{};
    // Two empty outcomes would compare equal, so the tests that use run also require a call count
    // above zero.
    if (!boot(NROM)) return o;
    cyc_run_native = native ? 1 : 0;
    uint64_t before[3][3];
    // The site statistics and RAM counters are not cleared here. Taking their values after boot
    // and subtracting them later leaves what these frames added, which can then be compared with
    // the plug-in counters zeroed below.
    for (int k = 0; k < 3; ++k) cyc_hooks_stats(k, before[k]);
    frame_calls = bad_calls = a_calls = b_calls = 0;
    const uint8_t c21 = hw.ram[0x21], c22 = hw.ram[0x22], c24 = hw.ram[0x24];
    const uint64_t native_before = cyc_run_native_cycles;
    o.lines = hash_lines(frames, [] {});
    // Native cycles must grow in a native run and stay still in an interpreted one. Otherwise the
    // two runs could agree merely because both used the same executor.
    EXPECT_EQ(cyc_run_native_cycles > native_before, native);
    for (int k = 0; k < 3; ++k) {
        cyc_hooks_stats(k, o.site[k]);
        for (int j = 0; j < 3; ++j) o.site[k][j] -= before[k][j];
    }
    o.frame_calls = frame_calls;
    o.bad_calls = bad_calls;
    o.a_calls = a_calls;
    o.b_calls = b_calls;
    // The counters are single bytes, so the difference is taken modulo 256: from $FE to $02 is 4.
    // Callers therefore narrow their expected counts to uint8_t as well.
    o.counts[0] = uint8_t(hw.ram[0x21] - c21);
    o.counts[1] = uint8_t(hw.ram[0x22] - c22);
    o.counts[2] = uint8_t(hw.ram[0x24] - c24);
    cyc_run_native = 1;
    return o;
}

class ModsNative : public testing::Test {
protected:
    // Puts back the global settings a test may have changed, including when a failed ASSERT ended
    // it early. Plug-in registrations are not undone, which is why plug_in has to tolerate
    // registering the same ones again.
    void TearDown() override {
        frame_act = a_act = act::pass;
        cyc_mod_isolate_end();
        cyc_mod_clear_rom_read_overrides();
        cyc_mod_set_return_hook(nullptr);
        cyc_mod_set_ram_read_hook(nullptr);
        cyc_run_native = 1;
    }
};

TEST_F(ModsNative, ModuleDeclaresTheSites) {
    ASSERT_EQ(cyc_native_hook_site_count, 3u);
    EXPECT_STREQ(cyc_native_hook_sites[0].name, "frame");
    // Other tests pass these positions to cyc_hooks_stats, so site 0 has to stay "frame" and site
    // 1 the one with the wrong signature.
    EXPECT_EQ(cyc_native_hook_sites[0].address, SITE_FRAME);
    EXPECT_EQ(cyc_native_hook_sites[1].name, nullptr);
    EXPECT_EQ(cyc_native_hook_sites[1].signature_crc, 0xDEADBEEFu);
}

// Validation cases; each runs in a fresh process (its registrations stay
// there) and exits 0 when validation gave what it should.
int nothing_registered() { return cyc_hooks_validate() && !cyc_hooks_armed ? 0 : 1; }
int named_at_other_address() {
    nes_mod_register_function_entry_plugin("frame", 0xE000, on_frame);
    return cyc_hooks_validate() ? 1 : 0;
}
int ninth_plugin() {
    static const char* names[] = {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"};
    // n1 to n8 fill the site and n9 is one too many. The registration results are ignored because
    // the verdict is taken from validation.
    for (const char* n : names) nes_mod_register_function_entry_plugin(n, SITE_PAIR, on_b);
    return cyc_hooks_validate() ? 1 : 0;
}
int no_such_site() {
    nes_mod_register_function_entry_plugin("stray", 0x1234, on_b);
    return cyc_hooks_validate() ? 1 : 0;
}
int registry_rules() {
    // The checks run left to right and build on each other: repeating a registration keeps the
    // count at 1, while the same name with another function, an empty name or a null function is
    // refused. Near the end frame_act is still pass, so the entry call returns zero and adds no
    // hit.
    bool ok = nes_mod_register_function_entry_plugin("frame", SITE_FRAME, on_frame) &&
              nes_mod_register_function_entry_plugin("frame", SITE_FRAME, on_frame) &&
              nes_mod_function_hook_count() == 1 && !nes_mod_register_function_entry_plugin("frame", SITE_FRAME, on_b) &&
              !nes_mod_register_function_entry_plugin("", SITE_FRAME, on_b) &&
              !nes_mod_register_function_entry_plugin("x", SITE_FRAME, nullptr) &&
              nes_mod_function_hook_enabled("frame") == 0 && nes_mod_set_function_hook_enabled("frame", 1) &&
              nes_mod_function_hooks_active() == 1 && !nes_mod_set_function_hook_enabled("nobody", 1) &&
              !nes_mod_function_entry(SITE_FRAME) && nes_mod_function_hook_hits() == 0;
    frame_act = act::handle;
    // The plug-in now claims the call, and hits goes from 0 to 1. The earlier passing call was not
    // counted, so hits covers handled calls only.
    ok = ok && nes_mod_function_entry(SITE_FRAME) && nes_mod_function_hook_hits() == 1;
    nes_mod_disable_all_function_hooks();
    return ok && nes_mod_function_hooks_active() == 0 ? 0 : 1;
}

TEST_F(ModsNative, ValidationEdgeCases) {
    // The threadsafe style runs the test binary again for each EXPECT_EXIT, so plug-ins registered
    // by other tests in this process are not in the child's registry.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(nothing_registered()), testing::ExitedWithCode(0), "");
    // The pattern is matched against the child's stderr. The doubled backslash yields a literal
    // dollar sign instead of an end-of-line anchor.
    EXPECT_EXIT(std::exit(named_at_other_address()), testing::ExitedWithCode(0),
                "plugin frame registered at \\$E000, but game.toml declares that site at \\$E039");
    // Both spaces before the address belong to the expected message.
    EXPECT_EXIT(std::exit(ninth_plugin()), testing::ExitedWithCode(0), "more than 8 plugins at site  \\$E03F");
    EXPECT_EXIT(std::exit(no_such_site()), testing::ExitedWithCode(0),
                "plugin stray registered at \\$1234: this program declares no such \\[\\[mod_function_hook\\]\\] site");
    EXPECT_EXIT(std::exit(registry_rules()), testing::ExitedWithCode(0), "");
}

TEST_F(ModsNative, HandledCallsReturnAndNativeMatchesInterpreter) {
    plug_in();
    frame_act = act::handle;
    const outcome native = run(true, 6);
    const outcome interp = run(false, 6);
    // Compared on its own first, because a mismatch here prints both texts, whereas the
    // whole-outcome check below can only report false.
    EXPECT_EQ(native.lines, interp.lines);
    EXPECT_TRUE(native == interp);
    // The handled site's routine never ran; the caller went on.
    EXPECT_EQ(native.counts[0], 0);
    // The site's own call count has to agree with what the plug-in counted itself.
    EXPECT_EQ(native.site[0][0], uint64_t(native.frame_calls));
    EXPECT_EQ(native.site[0][1], native.site[0][0]);
    EXPECT_GT(native.frame_calls, 0);
    // A wrong signature: counted, plug-in skipped, routine run.
    EXPECT_EQ(native.bad_calls, 0);
    // The main loop reaches each site equally often, so the rejected arrivals match the frame
    // site's calls.
    EXPECT_EQ(native.site[1][2], native.site[0][0]);
    EXPECT_EQ(native.counts[1], native.site[1][2]);
    // Two plug-ins that pass: both called, the routine runs.
    EXPECT_EQ(native.a_calls, native.frame_calls);
    EXPECT_EQ(native.b_calls, native.frame_calls);
    EXPECT_EQ(native.counts[2], uint8_t(native.frame_calls));
}

TEST_F(ModsNative, PluginThatMovesThePcEndsFiring) {
    plug_in();
    a_act = act::move_pc;
    const outcome native = run(true, 5);
    const outcome interp = run(false, 5);
    EXPECT_TRUE(native == interp);
    EXPECT_GT(native.a_calls, 0);
    // "b" is registered after "a" at the same site, so it must not be called once "a" has moved
    // the pc away.
    EXPECT_EQ(native.b_calls, 0);
    EXPECT_EQ(native.counts[2], uint8_t(native.a_calls));  // went on at the routine
    // frame_act is still pass in this test, so the frame routine runs on every call and $21
    // advances.
    EXPECT_EQ(native.counts[0], uint8_t(native.frame_calls));
}

TEST_F(ModsNative, DueOnlyWithoutInterruptRequests) {
    plug_in();
    ASSERT_TRUE(boot(NROM));
    // -1 equals no 16-bit address, so no site is marked as already passed. Setting it to
    // SITE_FRAME further down makes that site not due.
    cyc_hook_passed = -1;
    // All three requests are cleared so that nothing left over from boot can hide a due site. The
    // latched NMI below then is the only difference.
    cpu.nmi_latched = cpu.irq_pending = cpu.reset = 0;
    EXPECT_TRUE(cyc_hooks_due(SITE_FRAME));
    EXPECT_FALSE(cyc_hooks_due(uint16_t(SITE_FRAME + 1)));
    cpu.nmi_latched = 1;
    EXPECT_FALSE(cyc_hooks_due(SITE_FRAME));
    cpu.nmi_latched = 0;
    cyc_hook_passed = SITE_FRAME;
    EXPECT_FALSE(cyc_hooks_due(SITE_FRAME));
    cyc_hook_passed = -1;
    // Suspended and disabled plug-ins disarm.
    cyc_hooks_suspend(true);
    EXPECT_EQ(cyc_hooks_armed, 0);
    cyc_hooks_suspend(false);
    EXPECT_EQ(cyc_hooks_armed, 1);
}

TEST_F(ModsNative, FrameEndsPushHookEventsAndStatsAreKept) {
    plug_in();
    frame_act = act::handle;
    ASSERT_TRUE(boot(NROM));
    const uint64_t before = cyc_ring_kind_total(RING_MOD_HOOK);
    // The total may already be above zero, so the check uses the increase. The wrongly signed site
    // calls no plug-in and pushes no event, which makes it 2 rather than 3.
    cyc_run_frame();
    // One event per site that was called this frame: "frame" and the pair.
    EXPECT_EQ(cyc_ring_kind_total(RING_MOD_HOOK), before + 2);
    bool seen = false;
    for (uint64_t i = cyc_ring_oldest(); i < cyc_ring_total(); ++i) {
        ring_event e{};
        if (!cyc_ring_get(i, &e) || e.kind != RING_MOD_HOOK || e.a != SITE_FRAME) continue;
        // The shift binds tighter than the or, so the expected value is 0x10000: upper half 1,
        // lower half 0.
        EXPECT_EQ(e.b, 0u | 1u << 16);
        EXPECT_EQ(e.extra, 1u);
        seen = true;
    }
    EXPECT_TRUE(seen);
    // The nines show that the call really writes its results: an index past the last site must
    // overwrite them with zeros.
    uint64_t out[3] = {9, 9, 9};
    cyc_hooks_stats(3, out);
    EXPECT_EQ(out[0] + out[1] + out[2], 0u);
    // -1 asks for all sites together. The calls come from sites such as "frame" and the signature
    // failures from site 1, so site 0 alone could not make both figures positive.
    cyc_hooks_stats(-1, out);
    EXPECT_GT(out[0], 0u);
    EXPECT_GT(out[2], 0u);
}

TEST_F(ModsNative, IsolatedScopesSuspendSitesUnlessHooked) {
    plug_in();
    frame_act = act::handle;
    ASSERT_TRUE(boot(NROM));
    frame_calls = 0;
    ASSERT_TRUE(cyc_mod_isolate_begin());
    cyc_cpu_regs regs = call_regs();
    // The plug-in would claim this call, but a plain call in an isolated scope runs with the sites
    // suspended, so frame_calls stays 0.
    EXPECT_TRUE(cyc_mod_call(SITE_FRAME, &regs));
    cyc_mod_isolate_end();
    EXPECT_EQ(frame_calls, 0);
    const uint8_t count = hw.ram[0x21];
    // A call writes its final registers back into regs, so the next one needs a fresh set.
    regs = call_regs();
    EXPECT_TRUE(cyc_mod_call_commit_hooked(SITE_FRAME, &regs));
    EXPECT_EQ(frame_calls, 1);
    // The plug-in touches neither pc nor stack and the routine's own RTS never runs, so these
    // values show that the hook made the return itself.
    EXPECT_EQ(regs.pc, 0x5FFF);
    EXPECT_EQ(regs.s, 0xF0);
    EXPECT_EQ(hw.ram[0x21], count);  // handled: the routine did not run
}

TEST_F(ModsNative, CommittedCodePatchResetsTheRamView) {
    ASSERT_TRUE(boot(NROM));
    ASSERT_EQ(cyc_ramview_count(), 1u);
    ASSERT_EQ(cyc_ramview_states()[0], VIEW_VALID);
    // The count is cumulative, so only its growth by one is checked after the patch.
    const uint64_t resets = cyc_ramview_stats[RAMVIEW_RESETS];
    cyc_cpu_regs regs = call_regs();
    // A committed call keeps its changes: $EA stays in RAM at $0301, and the view of the patched
    // code may no longer count as valid.
    EXPECT_TRUE(cyc_mod_call_commit(routine(R_CODE_PATCH), &regs));
    EXPECT_EQ(hw.ram[0x301], 0xEA);
    EXPECT_NE(cyc_ramview_states()[0], VIEW_VALID);
    EXPECT_EQ(cyc_ramview_stats[RAMVIEW_RESETS], resets + 1);
    // An isolated patch leaves the view as it was.
    ASSERT_TRUE(boot(NROM));
    ASSERT_EQ(cyc_ramview_states()[0], VIEW_VALID);
    // Taken before the scope opens, so the final comparison shows whether closing the scope undid
    // the patch.
    const machine_copy before = machine_copy::take();
    ASSERT_TRUE(cyc_mod_isolate_begin());
    regs = call_regs();
    EXPECT_TRUE(cyc_mod_call(routine(R_CODE_PATCH), &regs));
    // Inside the scope the patch is real and the view has to react to it; only cyc_mod_isolate_end
    // brings the old state back.
    EXPECT_NE(cyc_ramview_states()[0], VIEW_VALID);
    cyc_mod_isolate_end();
    expect_same(before, machine_copy::take());
}

TEST_F(ModsNative, OverridesPolicyAndReturnHookOnBothExecutors) {
    for (bool native : {true, false}) {
        SCOPED_TRACE(native ? "native" : "interpreter");
        ASSERT_TRUE(boot(NROM));
        cyc_run_native = native;
        // The table entry is a jump, so its target is where the routine's code starts. The byte
        // after the first opcode is overridden, and the $99 placed there must come back in A.
        const uint16_t set_regs = jmp_target(routine(R_SET_REGS));
        // $7FFF lies just below the $8000 start of PRG ROM and must be refused.
        EXPECT_FALSE(cyc_mod_set_rom_read_override(0x7FFF, 1));
        ASSERT_TRUE(cyc_mod_set_rom_read_override(uint16_t(set_regs + 1), 0x98));
        ASSERT_TRUE(cyc_mod_set_rom_read_override(uint16_t(set_regs + 1), 0x99));  // replaced in place
        EXPECT_EQ(cyc_mod_rom_read_override_count(), 1);
        // One override exists already, so these 63, at $9001 to $903F, fill the table to 64.
        for (int i = 1; i < 64; ++i) ASSERT_TRUE(cyc_mod_set_rom_read_override(uint16_t(0x9000 + i), 0));
        EXPECT_FALSE(cyc_mod_set_rom_read_override(0xA000, 0));  // the sixty-fifth
        // Static, so that the lambda can use it without a capture. It is zeroed separately because
        // the loop passes here once per executor.
        static int rts_seen;
        rts_seen = 0;
        cyc_mod_set_return_hook([] { ++rts_seen; });
        // Replaces only what is read at offset $400. The routine copies that byte to $0401, so $77
        // there proves that the hook's value reached the program.
        cyc_mod_set_ram_read_hook([](uint16_t, uint16_t offset, uint8_t v) -> uint8_t {
            return offset == 0x400 ? 0x77 : v;
        });
        // Interpreted ROM instructions count as misses: none natively.
        std::vector<uint32_t> misses(cyc_run_miss_slots());
        // The runner counts into this vector through a raw pointer, so the pointer must be cleared
        // before the vector is destroyed at the end of the pass.
        cyc_run_miss = misses.data();
        cyc_cpu_regs regs = call_regs();
        EXPECT_TRUE(cyc_mod_call_commit_hooked(routine(R_SET_REGS), &regs));
        EXPECT_EQ(regs.a, 0x99);
        regs = call_regs();
        EXPECT_TRUE(cyc_mod_call_commit_hooked(routine(R_COPY_RAM), &regs));
        EXPECT_EQ(hw.ram[0x401], 0x77);
        // Two routines were called, and each made one return.
        EXPECT_EQ(rts_seen, 2);
        cyc_run_miss = nullptr;
        // Expects zero misses at the routine's address for native code and at least one for the
        // interpreter.
        EXPECT_EQ(misses[cyc_run_miss_index(set_regs)] == 0, native);
        cyc_mod_clear_rom_read_overrides();
        cyc_mod_set_return_hook(nullptr);
        cyc_mod_set_ram_read_hook(nullptr);
    }
}

TEST_F(ModsNative, PrgDataTurnsNativeExecutionOffUntilTheNextLoad) {
    ASSERT_TRUE(boot(NROM));
    size_t size = 0;
    // Asking for the writable PRG pointer is enough to stop native execution, even though nothing
    // is written through it.
    ASSERT_NE(cyc_mod_prg_data_rw(&size), nullptr);
    uint64_t before = cyc_run_native_cycles;
    cyc_run_frame();
    EXPECT_EQ(cyc_run_native_cycles, before);
    // A new boot loads the program again, and native cycles must grow once more.
    ASSERT_TRUE(boot(NROM));
    before = cyc_run_native_cycles;
    cyc_run_frame();
    EXPECT_GT(cyc_run_native_cycles, before);
    // Pokes and CHR pokes act the same with native code on.
    EXPECT_TRUE(cyc_mod_poke(0x0022, 0x40));
    EXPECT_EQ(cyc_mod_peek(0x0022), 0x40);
    EXPECT_FALSE(cyc_mod_chr_poke(0x0000, 1));  // CHR ROM
}

}  // namespace

namespace {

TEST_F(ModsNative, ScopesAtFrameEndsLeaveTheHashLinesAloneOnBothExecutors) {
    for (bool native : {true, false}) {
        SCOPED_TRACE(native ? "native" : "interpreter");
        ASSERT_TRUE(boot(NROM));
        cyc_run_native = native;
        // The baseline: the same six frames from a fresh boot, with nothing done at the frame
        // ends.
        const std::string plain = hash_lines(6, [] {});
        ASSERT_TRUE(boot(NROM));
        cyc_run_native = native;
        // The callback works at frame ends, so anything a scope left behind would carry into later
        // frames and change their hash lines.
        const std::string with_calls = hash_lines(6, [] {
            ASSERT_TRUE(cyc_mod_isolate_begin());
            // All the routines share one scope, so each sees what the earlier ones changed, and a
            // single cyc_mod_isolate_end has to undo the lot.
            for (int n : {R_RAM, R_CHR_RAM, R_IO, R_OAM_DMA, R_SET_REGS, R_CODE_PATCH, R_COPY_RAM}) {
                cyc_cpu_regs regs = call_regs();
                EXPECT_TRUE(cyc_mod_call(routine(n), &regs));
            }
            cyc_mod_isolate_end();
        });
        EXPECT_EQ(with_calls, plain);
    }
}

}  // namespace
