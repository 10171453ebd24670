; Wait loops on an MMC5 board while its line detector, scanline IRQ and sound
; are busy: rendering with sprites, a scanline IRQ several times a frame whose
; handler sets a flag and moves the compare line, both pulses counting their
; lengths and envelopes with periods changed from the handlers. The main loop
; waits for the IRQ flag (LDA/BEQ), for the next NMI (CPX/BEQ), runs
; count-down delay loops (DEX/BNE, DEY/BNE), waits with the IRQ masked while
; a scanline IRQ rises, waits while the board's CPU-cycle timer counts,
; in PCM read mode waits in code inside the PCM window ($8000-$BFFF) and
; above it, and polls the PPU status for the sprite-0 hit. Now and then the
; NMI handler leaves rendering off for a frame (the board leaves its frame
; while a loop waits). Runs forever; $10 counts NMIs, $11 IRQs, $12 rounds,
; $13 timer IRQs.

.include "nes_macros.inc"

NMIS   = $10
IRQS   = $11
ROUNDS = $12
TIMERS = $13
FLAG   = $14            ; set by every scanline IRQ
LINE   = $15
TFLAG  = $16            ; set by the timer IRQ

.segment "HEADER"
    .byte "NES", $1A, 2, 1, $50, $00, 0,0,0,0,0,0,0,0
.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .repeat 512, i
    .byte <i, <(i ^ $FF), $55, $AA, <(i * 3), $0F, $F0, <i
    .byte <($FF ^ i), <(i >> 1), $AA, $55, $33, $CC, <(i * 5), $81
    .endrepeat

.segment "CODE"
reset:
    power_up_init
    lda #$40
    sta $4017           ; no APU frame IRQ: the IRQs are the board's
    lda #3
    sta $5100           ; PRG in four 8 KB windows
    sta $5101           ; CHR in 1 KB pages
    lda #$44
    sta $5105           ; both CIRAM pages
    ldx #0
:   txa
    sta $5120,x         ; pages 0-7 in both sets
    inx
    cpx #8
    bne :-
    ldx #0
:   txa
    sta $5128,x
    inx
    cpx #4
    bne :-
    wait_two_vblanks
    ; nametables: tile = low address byte
    lda #$20
    sta $2006
    lda #$00
    sta $2006
    ldy #8
:   ldx #0
:   stx $2007
    inx
    bne :-
    dey
    bne :--
    palette_from_index eor, $21
    spread_sprites $0200, $5A, $23
    lda #0
    sta NMIS
    sta IRQS
    sta ROUNDS
    sta TIMERS
    sta TFLAG
    lda #30
    sta LINE
    sta $5203
    lda #$80
    sta $5204           ; scanline IRQ on
    lda #3
    sta $5015           ; both pulses on
    lda #$86            ; pulse 1: envelope decaying, length counting
    sta $5000
    lda #$35
    sta $5002
    lda #$29
    sta $5003
    lda #$93            ; pulse 2: envelope decaying fast, length counting
    sta $5004
    lda #$60
    sta $5006
    lda #$08
    sta $5007
    lda #$00
    sta $2005
    sta $2005
    lda #$1E
    sta $2001
    lda #$80            ; NMI on
    sta $2000
    cli

main:
    inc ROUNDS
    ; the next scanline IRQ: LDA / BEQ
    lda #0
    sta FLAG
:   lda FLAG
    beq :-
    ; the next NMI: CPX / BEQ
    ldx NMIS
:   cpx NMIS
    beq :-
    ; count-down delay loops
    ldx #0
:   dex
    bne :-
    ldy #$A0
:   dey
    bne :-
    ; the IRQ masked while one rises: wait for the next NMI, then take it
    sei
    ldx NMIS
:   cpx NMIS
    beq :-
    cli
    ; every other round: the timer counts while a loop waits for its IRQ
    lda ROUNDS
    and #1
    bne no_timer
    lda #0
    sta TFLAG
    lda #$10
    sta $520A
    lda ROUNDS
    sta $5209           ; about $1000 cycles
:   lda TFLAG
    beq :-
no_timer:
    ; every fourth round: PCM read mode while loops wait in and above the
    ; window
    lda ROUNDS
    and #3
    bne no_pcm
    lda #$01
    sta $5010
    jsr wait_high
    ldx NMIS
:   cpx NMIS            ; in the PCM window
    beq :-
    lda #$00
    sta $5010
no_pcm:
    ; the sprite-0 flag clearing on the pre-render line, then the hit
:   bit $2002
    bvs :-
:   bit $2002
    bvc :-
    lda $5015           ; the pulses' length status
    sta $0300
    jmp main

nmi:
    pha
    inc NMIS
    lda #$02
    sta $4014
    ; rendering off for the whole frame every eighth frame
    lda NMIS
    and #7
    bne :+
    lda #$00
    beq :++
:   lda #$1E
:   sta $2001
    ; the first compare line moves by 11 lines a frame
    lda NMIS
    asl a
    asl a
    asl a
    adc NMIS
    adc NMIS
    adc NMIS
    and #$7F
    ora #4
    sta LINE
    sta $5203
    ; pulse 1: a new period low byte, a restart every fourth frame
    lda NMIS
    sta $5002
    and #3
    bne :+
    lda NMIS
    and #$78
    ora #$01
    sta $5003
:   pla
    rti

irq:
    pha
    lda $5209           ; the timer's flag (acknowledged)
    bpl :+
    inc TIMERS
    sta TFLAG
:   lda $5204           ; the scanline IRQ (acknowledged)
    bpl :+
    inc IRQS
    sta FLAG
    lda IRQS            ; pulse 2: a new period
    and #$3F
    sta $5006
    lda LINE            ; the next IRQ further down (none past line 239)
    clc
    adc #41
    sta LINE
    sta $5203
:   pla
    rti

.segment "HIGH"
; Waits for the next scanline IRQ in code above the PCM window.
wait_high:
    lda #0
    sta FLAG
:   lda FLAG
    beq :-
    rts
