; An MMC5 board (32 KB PRG, 32 KB CHR ROM in 1 KB pages) that keeps its line
; detector and fetch mappings busy. Every frame the NMI picks one of eight
; set-ups: ExRAM extended attributes or ExRAM as a nametable with the split
; screen (left or right side, varying tile count, scroll and bank) or none,
; ExRAM as plain or read-only RAM under a nametable quadrant (read as zeros),
; 8x16 or 8x8 sprites, CHR pages of 1, 2, 4 or 8 KB, and nametable quadrants
; from both CIRAM pages, ExRAM and fill mode. The scanline IRQ starts at a
; compare line that moves frame by frame; its handler acknowledges it through
; $5204, switches background and sprite CHR pages, and sets the next compare
; line further down, so several IRQs come per frame; now and then it switches
; rendering off for a few cycles (the idle count leaves the frame) or disables
; the IRQ. The main loop reads $5204 (in-frame flag) and writes ExRAM, which
; in the nametable and attribute modes stores 0 outside the frame, and now and
; then reads the NMI vector (the board ends its frame there). Both sound
; pulses run all the while: the NMI and IRQ handlers change their periods
; mid-count, restart their lengths and switch them off and on, and the main
; loop reads their length status ($5015). Every other frame the NMI starts the
; CPU-cycle timer, whose IRQ comes some 8000-12000 cycles later, inside the
; frame; the IRQ handler acknowledges it through $5209. Runs forever; $10
; counts NMIs, $11 main-loop rounds, $12 sums status reads, $13/$17 count
; IRQs.

.include "nes_macros.inc"

NMIS   = $10
ROUNDS = $11
SUM    = $12
IRQS   = $13
LINE   = $14
SCROLL = $15
PHASE  = $16
IRQS_HI = $17
OAM    = $0200

.segment "HEADER"
    .byte "NES", $1A, 2, 4, $50, $00, 0,0,0,0,0,0,0,0
.segment "VECTORS"
    .word nmi, reset, irq

; 32 pages of 1 KB, each with patterns of its own.
.segment "CHARS"
.repeat 32, page
    .repeat 1024, i
        .byte <((i * (page + 3)) ^ (page * 37) ^ (i >> 3))
    .endrepeat
.endrepeat

.segment "RODATA"
; Per frame set-up (NMI count & 7).
exram_modes: .byte 1, 1, 0, 0, 0, 1, 2, 0
split_ctrls: .byte $00, $00, $88, $C6, $8C, $00, $00, $D0
ppu_ctrls:   .byte $A8, $88, $A8, $B8, $88, $A0, $B0, $A8
nt_maps:     .byte $E4, $44, $E4, $B4, $1E, $E4, $58, $98
irq_enables: .byte $80, $80, $80, $80, $80, $80, $00, $80
chr_modes:   .byte 3, 1, 3, 0, 2, 3, 1, 2

.segment "CODE"
reset:
    power_up_init
    lda #$40
    sta $4017           ; no frame IRQ from the APU: the IRQs are the board's
    lda #3
    sta $5100           ; PRG in four 8 KB windows
    sta $5101           ; CHR in 1 KB pages
    lda #2
    sta $5102
    lda #1
    sta $5103
    lda #2
    sta $5104           ; ExRAM as plain RAM while it is filled
    ldx #0
:   txa
    sta $5C00,x
    eor #$5A
    sta $5D00,x
    asl a
    sta $5E00,x
    txa
    lsr a
    ora #$81
    sta $5F00,x
    inx
    bne :-
    lda #$E4
    sta $5105           ; CIRAM 0, CIRAM 1, ExRAM, fill
    lda #$21
    sta $5106
    lda #2
    sta $5107
    ldx #0              ; sprite set $5120-$5127, background set $5128-$512B
:   txa
    asl a
    adc #1
    sta $5120,x
    inx
    cpx #12
    bne :-
    bit $2002
:   bit $2002
    bpl :-
:   bit $2002
    bpl :-
    ; both CIRAM pages: tile = low address byte ^ high
    lda #$20
    sta $2006
    lda #$00
    sta $2006
    ldy #0
nt_hi:
    ldx #0
nt_lo:
    txa
    eor nt_pattern,y
    sta $2007
    inx
    bne nt_lo
    iny
    cpy #8
    bne nt_hi
    ; palette
    palette_from_index eor, $15
    ; 64 sprites over the screen
    spread_sprites OAM, $A7, $E3
    lda #0
    sta NMIS
    sta ROUNDS
    sta SUM
    sta IRQS
    sta IRQS_HI
    sta SCROLL
    sta PHASE
    lda #40
    sta LINE
    sta $5203
    lda #$80
    sta $5204
    lda #3
    sta $5015           ; both pulses on
    lda #$86            ; pulse 1: duty 2, envelope decaying, length counting
    sta $5000
    lda #$35
    sta $5002
    lda #$09            ; length 254, period $135
    sta $5003
    lda #$F3            ; pulse 2: duty 3, length halted, envelope looping
    sta $5004
    lda #$02
    sta $5006
    lda #$18            ; length 2 (halted), period $002
    sta $5007
    lda #$1E
    sta $2001
    lda #$A8            ; NMI on, 8x16 sprites
    sta $2000
    cli

main:
    inc ROUNDS
    lda ROUNDS
    and #3
    bne :+
    lda $5204           ; in-frame flag (and pending IRQ, acknowledged)
    and #$C0
    clc
    adc SUM
    sta SUM
:   lda ROUNDS
    and #$3F
    cmp #$20
    bne :+
    lda $FFFA           ; the board takes an NMI vector read for a frame end
:   lda ROUNDS
    and #$0F
    tax
    lda SUM
    sta $5FE0,x         ; 0 outside the frame in modes 0 and 1
    lda $5FE0,x         ; readable in mode 2 only
    eor SUM
    sta SUM
    lda $5015           ; the pulses' length status
    asl a
    asl a
    eor SUM
    sta SUM
    ldy ROUNDS
    tya
    and #$1F
    tay
:   dey
    bpl :-
    jmp main

nmi:
    pha
    txa
    pha
    tya
    pha
    inc NMIS
    lda #>OAM
    sta $4014
    lda NMIS
    and #7
    tax
    lda exram_modes,x
    cpx #6
    bne :+
    lda NMIS            ; set-up 6: modes 2 and 3 by turns
    lsr a
    lsr a
    lsr a
    and #1
    ora #2
:   sta $5104
    lda nt_maps,x
    sta $5105
    lda chr_modes,x
    sta $5101           ; the bank registers keep their 1 KB page numbers
    lda split_ctrls,x
    sta $5200
    lda NMIS
    sta $5201
    and #3
    sta $5202
    lda NMIS
    and #$1F
    sta $5106
    ; a few bytes into the ExRAM quadrant through the PPU ($2800)
    lda #$28
    sta $2006
    lda NMIS
    and #$3F
    sta $2006
    lda NMIS
    sta $2007
    eor #$FF
    sta $2007
    inc SCROLL
    lda SCROLL
    sta $2005
    lsr a
    sta $2005
    lda ppu_ctrls,x
    sta $2000
    lda #$1E
    sta $2001
    ; the first compare line moves by 7 lines a frame (2-125)
    lda NMIS
    asl a
    asl a
    asl a
    sec
    sbc NMIS
    and #$7F
    ora #2
    sta LINE
    sta $5203
    lda irq_enables,x
    sta $5204
    ; sound: a new period low byte for both pulses (no restart); every
    ; fourth frame pulse 1 restarts with a length picked by the count, every
    ; eighth frame it is switched off and on (its length cleared)
    lda NMIS
    sta $5002
    and #$0F
    sta $5006
    lda NMIS
    and #3
    bne :+
    lda NMIS
    and #$78
    ora #$01
    sta $5003
:   lda NMIS
    and #7
    cmp #6
    bne :+
    lda #2
    sta $5015
    lda #3
    sta $5015
:   lda NMIS            ; the timer, every other frame
    and #1
    bne :+
    lda NMIS
    and #$0F
    ora #$20
    sta $520A
    lda NMIS
    sta $5209           ; starts counting ($2000-$2FFF cycles)
:   pla
    tay
    pla
    tax
    pla
    rti

irq:
    pha
    txa
    pha
    lda $5204           ; acknowledge
    and #$C0
    eor SUM
    sta SUM
    lda $5209           ; acknowledge the timer
    eor SUM
    sta SUM
    inc IRQS
    bne :+
    inc IRQS_HI
:   lda IRQS
    and #7
    sta $512B           ; a background page of set B
    asl a
    sta $5122           ; a sprite page of set A
    lda IRQS
    and #$0F
    cmp #5
    bne :+
    lda #$00            ; rendering off for a few cycles: the frame ends
    sta $2001
    nop
    nop
    nop
    lda #$1E
    sta $2001
:   lda IRQS            ; pulse 2 restarts with a new period
    and #$07
    ora #$18
    sta $5007
    lda LINE            ; the next IRQ further down (off past line 239)
    clc
    adc #37
    sta LINE
    sta $5203
    pla
    tax
    pla
    rti

nt_pattern: .byte $00, $13, $26, $39, $4C, $5F, $72, $85
