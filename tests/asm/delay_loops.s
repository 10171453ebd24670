; Count-down delay loops (DEX/DEY with BNE back) of every kind while the
; machine is busy around them: rendering and NMIs on, the APU frame interrupt
; firing, a looping DMC sample stealing cycles in some rounds, interrupts
; masked while the frame flag rises, $2002 polls, and one loop whose branch
; crosses a page. Runs forever; $10 counts NMIs, $11 IRQs, $12 rounds.
.include "nes.inc"

NMIS   = $10
IRQS   = $11
ROUNDS = $12

.segment "CODE"

reset:
    power_up_init
    sta NMIS
    sta IRQS
    sta ROUNDS
    wait_two_vblanks
    load_palette palette
    lda #$00
    sta $2005
    sta $2005
    lda #$1E            ; background and sprites, left columns too
    sta $2001
    lda #$80            ; NMI on
    sta $2000
    lda #$00            ; 4-step sequence, frame interrupt on
    sta $4017
    dmc_loop_fastest
    cli

main:
    inc ROUNDS
    ; DMC on in odd rounds
    lda ROUNDS
    and #1
    beq :+
    lda #$10
:   sta $4015
    ; a full 256-round DEY loop, then a DEX loop
    ldy #0
:   dey
    bne :-
    ldx #$37
:   dex
    bne :-
    ; nested: X outer, Y inner
    ldx #12
outer:
    ldy #150
:   dey
    bne :-
    dex
    bne outer
    ; masked while the frame flag rises: the loops run with the IRQ input up
    sei
    ldx #40
masked:
    ldy #200
:   dey
    bne :-
    dex
    bne masked
    cli
    ; wait for a vertical blank by polling
:   bit $2002
    bpl :-
    ; short loops of every length
    ldx #1
short:
    txa
    tay
:   dey
    bne :-
    inx
    cpx #20
    bne short
    jsr crossing
    jmp main

; A loop whose branch back crosses a page: DEY at $xxFD.
.align 256
    .res $F8, $EA
crossing:
    ldy #90
    nop
    nop
    nop
:   dey
    bne :-
    rts

nmi:
    inc NMIS
    rti

irq:
    pha
    lda $4015           ; acknowledges the frame interrupt
    inc IRQS
    pla
    rti

palette:
    .byte $0F, $11, $21, $31, $0F, $16, $26, $36, $0F, $19, $29, $39, $0F, $13, $23, $33
    .byte $0F, $14, $24, $34, $0F, $17, $27, $37, $0F, $1A, $2A, $3A, $0F, $1C, $2C, $3C

.segment "CHARS"
    .repeat 256, i
    .byte i, i ^ $FF, $55, $AA, i, $0F, $F0, i
    .byte $FF ^ i, i, $AA, $55, $33, $CC, i, $81
    .endrepeat
