; BRK and RTI: BRK skips its padding byte, pushes P with B and bit 5 set and
; the current flags, sets I; the handler edits the stacked P and RTI restores
; it and returns to the pushed address exactly (no +1). A JSR/RTS pair runs
; inside the handler. Results:
;   $F1 first failing check (0 none), $F2 failures, $F3 checks run,
;   $F4 checks assembled, $F8 BRKs handled, $F9 Y after the BRKs.
.include "nes.inc"

FIRST_FAIL = $F1
FAILS      = $F2
TEST_NO    = $F3
TOTAL      = $F4
BRK_COUNT  = $F8
Y_AFTER    = $F9
PUSHED_P   = $E0
PUSHED_LO  = $E1
PUSHED_HI  = $E2
HANDLER_P  = $E3
HANDLER_S  = $E4
TMP_A      = $E5

checks .set 0

.macro check_a value
    checks .set checks + 1
    inc TEST_NO
    cmp #value
    beq :+
    jsr fail
:
.endmacro

.segment "CODE"

reset:
    cpu_init
    lda #$40
    sta $4017
    clear_zero_page

    ; First BRK with C and D set and I clear. The padding byte is INY: if the
    ; return skipped only one byte, Y would count it.
    ldy #0
    lda #$09            ; D and C
    pha
    plp
    brk
    .byte $C8           ; padding (INY if executed)
after_brk1:
    sta TMP_A           ; A from the handler
    php
    pla
    ; RTI restored the stacked P as the handler edited it: C cleared, N set;
    ; I is back to clear, D still set.
    and #$CF
    check_a $88
    lda PUSHED_P
    check_a $39         ; B, bit 5, D, C; I was clear
    lda PUSHED_LO
    check_a <after_brk1
    lda PUSHED_HI
    check_a >after_brk1
    lda HANDLER_P
    and #$04
    check_a $04         ; I set inside the handler
    lda HANDLER_S
    check_a $FC         ; three bytes pushed
    lda TMP_A
    check_a $66         ; value set by the handler's subroutine
    cld
    sei

    ; Second BRK with I set: still taken (BRK ignores I).
    brk
    .byte $C8
    sty Y_AFTER
    tya
    check_a $00
    lda PUSHED_P
    and #$14
    check_a $14         ; B and I
    lda BRK_COUNT
    check_a 2

    lda #checks
    sta TOTAL
    finish

irq:
    php
    pla
    sta HANDLER_P
    tsx
    stx HANDLER_S
    lda $0101,x
    sta PUSHED_P
    lda $0102,x
    sta PUSHED_LO
    lda $0103,x
    sta PUSHED_HI
    inc BRK_COUNT
    ; edit the stacked P: clear C, set N
    lda $0101,x
    and #$FE
    ora #$80
    sta $0101,x
    jsr handler_sub
    rti

handler_sub:
    lda #$66
    rts

fail:
    lda FIRST_FAIL
    bne :+
    lda TEST_NO
    sta FIRST_FAIL
:   inc FAILS
    rts

nmi:
    rti
