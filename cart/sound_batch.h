// The parts every batched expansion sound shares (see hw_cart_sound_batched
// in cart.h): a countdown timer advanced many cycles at once, the change of
// the sound from outside its own cycles, and the board's entries for the
// mixer's copy, made from a small description of the sound.
#pragma once
#include <cstdint>

#include "cart/cart.h"
#include "machine/apu.h"

// A timer that counts down once a cycle and, on the cycle after it reached 0,
// reloads with `reload` instead: n cycles at once. Returns the reloads.
inline uint32_t countdown_advance(uint16_t& timer, uint32_t reload, uint32_t n) {
    if (n <= timer) {
        timer = uint16_t(timer - n);
        return 0;
    }
    const uint32_t after = n - timer - 1;  // cycles after the first reload
    timer = uint16_t(reload - after % (reload + 1));
    return 1 + after / (reload + 1);
}

// A change to the sound from outside its own cycles (a register write, a byte
// read that sets a level): the APU's owed steps are mixed with the sound as
// it was, the board's owed cycles are made, and after the change the mixer
// takes its copy again.
template <class Change>
inline void hw_cart_sound_change(Change&& change) {
    apu_sync();
    hw_cart_sound_sync();
    change();
    apu_expansion_changed();
}

// A board's entries for the framework (cart/board.cpp switches on the board
// number to find them).
struct cart_sound_ops {
    void (*settle)(uint32_t n);  // the board's own record, n cycles on
    void (*mark)();              // the mixer's copy := the board's record
    double (*copy_step)();       // one cycle of the copy; its level after it
    uint32_t (*copy_steady)();   // the cycles after this one the copy's level holds
    void (*copy_skip)(uint32_t n);  // n cycles of the copy (at most its steady count)
};

// The entries made from a description S of the sound:
//   S::state                 the fields that make the level (a plain record)
//   S::take(), S::give(s)    read them from the board's record, write them back
//   S::step(s)               one CPU cycle
//   S::advance(s, n)         n cycles at once, exactly as n steps
//   S::steady(s)             the cycles after the current one that surely
//                            leave the level as it is
//   S::level(s)              the level the mixer adds
template <class S>
struct batched_sound {
    static inline typename S::state copy{};
    static void settle(uint32_t n) {
        typename S::state s = S::take();
        S::advance(s, n);
        S::give(s);
    }
    static void mark() { copy = S::take(); }
    static double copy_step() {
        S::step(copy);
        return S::level(copy);
    }
    static uint32_t copy_steady() { return S::steady(copy); }
    static void copy_skip(uint32_t n) { S::advance(copy, n); }
    static constexpr cart_sound_ops ops{&settle, &mark, &copy_step, &copy_steady, &copy_skip};
};
