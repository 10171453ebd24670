; Sound on every channel while the program waits in loops: pulses with
; envelopes and a sweep, the triangle with its linear counter, the noise in
; both modes, a DMC sample (looping in some rounds, ending with its interrupt
; in others) and direct DMC level writes; the frame counter in both modes with
; its interrupt taken (the handler reads $4015). The waits: a loop reading
; $4015 until pulse 1's length counter runs out, count-down delay loops and a
; loop polling CPU RAM for the NMI's flag. Runs forever; $10 counts NMIs, $11
; frame interrupts, $12 rounds, $13 DMC interrupts.
.include "nes.inc"

NMIS     = $10
IRQS     = $11
ROUNDS   = $12
DMC_IRQS = $13
FLAG     = $14          ; set to 1 by every NMI

.segment "CODE"

reset:
    power_up_init
    sta NMIS
    sta IRQS
    sta ROUNDS
    sta DMC_IRQS
    sta FLAG
    wait_two_vblanks
    lda #$0A            ; background on
    sta $2001
    lda #$80            ; NMI on
    sta $2000
    lda #$0F            ; pulses, triangle, noise
    sta $4015
    lda #$00            ; 4-step sequence, frame interrupt on
    sta $4017
    ; the DMC: a sample of the fill bytes at $C000
    lda #$00
    sta $4012
    lda #$04
    sta $4013
    cli

main:
    inc ROUNDS
    ; pulse 1: duty 2, decaying envelope, a short length, period from the round
    lda #$84
    sta $4000
    lda #$00
    sta $4001
    lda ROUNDS
    asl a
    asl a
    ora #$20
    sta $4002
    lda #$18            ; length index 3 (2 half frames), period high 0
    sta $4003
    ; pulse 2: duty 1, constant volume 9, sweep up (shift 2, divider 3) in odd
    ; rounds, down in even ones
    lda #$5F
    sta $4004
    lda ROUNDS
    and #1
    beq :+
    lda #$B2
    bne :++
:   lda #$BA
:   sta $4005
    lda #$40
    sta $4006
    lda #$F9            ; long length, period high 1
    sta $4007
    ; triangle: linear counter 48, period from the round
    lda #$30
    sta $4008
    lda ROUNDS
    sta $400A
    lda #$F8
    sta $400B
    ; noise: looping envelope, period 5, short mode every fourth round
    lda #$23
    sta $400C
    lda ROUNDS
    and #3
    bne :+
    lda #$85
    bne :++
:   lda #$05
:   sta $400E
    lda #$F8
    sta $400F
    ; the DMC: looping at rate 12 in odd rounds, once with its interrupt at
    ; rate 9 in even ones
    lda ROUNDS
    and #1
    beq :+
    lda #$4C
    bne :++
:   lda #$89
:   sta $4010
    lda #$1F
    sta $4015

    ; wait until pulse 1's length counter runs out
:   lda $4015
    and #$01
    bne :-

    ; count-down delay loops
    ldy #20
:   ldx #0
:   dex
    bne :-
    dey
    bne :--

    ; a DMC level written directly
    lda ROUNDS
    and #$7F
    sta $4011

    ; the 5-step sequence (clocking at once) in every third round for a while
    lda ROUNDS
    and #3
    cmp #3
    bne four_step
    lda #$80
    sta $4017
    ldx #0
:   dex
    bne :-
    lda #$00
    sta $4017
four_step:

    ; wait for the NMI's flag
:   lda #0
    sta FLAG
:   lda FLAG
    beq :-
    jmp main

nmi:
    inc NMIS
    pha
    lda #1
    sta FLAG
    pla
    rti

irq:
    pha
    lda $4015           ; acknowledges the frame interrupt
    bpl :+
    ; the DMC's interrupt: start the sample again
    inc DMC_IRQS
    lda #$1F
    sta $4015
    pla
    rti
:   inc IRQS
    pla
    rti

.segment "CHARS"
    .repeat 512, i
    .byte i & $FF, $55
    .repeat 14
    .byte $00
    .endrepeat
    .endrepeat
