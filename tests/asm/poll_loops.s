; Wait loops that poll CPU RAM while the machine is busy around them:
; rendering with sprites, NMIs whose handler sets the flags (and copies OAM
; by DMA in some frames), the APU frame interrupt (taken, and masked while a
; loop polls), a looping DMC sample in odd rounds. Loops of every shape the
; interpreter may pass: LDA/BEQ, LDA abs/BPL, BIT/BVC, indexed reads,
; CPX with a branch out and a JMP back, a branch back across a page, JMP *
; left by the NMI handler, and one loop whose registers change every round
; (never a fixed point). Runs forever; $10 counts NMIs, $11 IRQs, $12 rounds.
.include "nes.inc"

NMIS   = $10
IRQS   = $11
ROUNDS = $12
FLAG   = $13            ; set to 1 by every NMI
FLAGS  = $14            ; $14-$17: $16 set to $FF by every NMI
BITS   = $18            ; $40 after every NMI
MODE   = $19            ; 1: the NMI handler leaves a JMP * loop
FLAG_ABS = $0300        ; $80 after every NMI

.segment "CODE"

reset:
    power_up_init
    sta NMIS
    sta IRQS
    sta ROUNDS
    sta MODE
    wait_two_vblanks
    load_palette palette
    ; sprites: 64 entries spread over the screen
    ldx #0
:   txa
    sta $0200,x
    eor #$5A
    sta $0201,x
    lda #$01
    sta $0202,x
    txa
    asl a
    sta $0203,x
    inx
    inx
    inx
    inx
    bne :-
    ; sprite 0 on line 151 (the sprite-0 hit), sprites 1-9 on line 101 (the
    ; overflow flag)
    lda #150
    sta $0200
    ldx #4
:   lda #100
    sta $0200,x
    inx
    inx
    inx
    inx
    cpx #40
    bne :-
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

    ; LDA zero page / BEQ
    lda #0
    sta FLAG
:   lda FLAG
    beq :-

    ; LDA absolute / BPL
    lda #0
    sta FLAG_ABS
:   lda FLAG_ABS
    bpl :-

    ; BIT / BVC, with the IRQ masked while the frame flag may rise
    sei
    lda #0
    sta BITS
:   bit BITS
    bvc :-
    cli

    ; indexed reads: LDA zp,X / BEQ and LDX zp,Y with a compare
    lda #0
    sta FLAGS + 2
    ldx #2
:   lda FLAGS,x
    beq :-
    lda #0
    sta FLAGS + 2
    ldy #2
:   ldx FLAGS,y
    cpx #$FF
    bne :-

    ; CPX with a branch out and a JMP back
    ldx NMIS
wait_change:
    cpx NMIS
    bne changed
    nop
    clc
    jmp wait_change
changed:

    ; registers that change every round: never passed whole
    lda #0
    sta FLAG
:   eor #$01
    ldy FLAG
    beq :-

    ; PPU status polls: the sprite-0 flag clearing on the pre-render line,
    ; then the hit; the overflow flag
:   bit $2002
    bvs :-
    jsr crossing_status
:   lda $2002
    and #$20
    beq :-
    ; vertical blank with the NMI off
    lda #$00
    sta $2000
    lda $2002
:   lda $2002
    bpl :-
    lda #$80
    sta $2000

    jsr crossing

    ; JMP *, left by the NMI handler
    lda #1
    sta MODE
    jmp *
after_jmp:
    jmp main

; A poll loop whose branch back crosses a page: LDA at $xxFE.
.align 256
    .res $FA, $EA
crossing:
    lda #0
    sta FLAG
:   lda FLAG
    beq :-
    rts

; A status poll whose branch back crosses a page: BIT $2002 at $xxFD.
.align 256
    .res $FD, $EA
crossing_status:
:   bit $2002
    bvc :-
    rts

nmi:
    pha
    inc NMIS
    lda #1
    sta FLAG
    lda #$FF
    sta FLAGS + 2
    lda #$40
    sta BITS
    lda #$80
    sta FLAG_ABS
    ; OAM DMA in every fourth frame
    lda NMIS
    and #3
    bne :+
    lda #$02
    sta $4014
:   lda MODE
    beq :+
    ; leave the JMP * loop: drop the interrupt frame, go on after it
    lda #0
    sta MODE
    pla                 ; A
    pla                 ; P
    pla                 ; return address
    pla
    cli
    jmp after_jmp
:   pla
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
