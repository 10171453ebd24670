; An MMC1 board (8 KB CHR RAM; an iNES 1.0 header, so 32 KB of PRG RAM in
; four banks) that keeps its A12 watcher busy: 4 KB CHR mode with background
; patterns at $0000 and sprites at $1000, so A12 rises and falls on every
; rendered line. The CHR registers switch in the NMI and in the middle of the
; frame, between values that agree on bits 2-3 (A12 changes nothing but the
; board's record of it) and values that differ there (bits 2-3 of the
; register in effect choose the PRG RAM bank, so PRG RAM reads follow A12).
; The main loop reads and writes PRG RAM and polls $2002 all through the
; frame. Runs forever; $10 counts NMIs, $11 rounds, $12 sums RAM reads.

.include "nes_macros.inc"

NMIS   = $10
ROUNDS = $11
SUM    = $12
PHASE  = $13
SCROLL = $14
OAM    = $0200

.segment "HEADER"
    .byte "NES", $1A, 2, 0, $10, $00, 0,0,0,0,0,0,0,0
.segment "VECTORS"
    .word nmi, reset, irq

; One MMC1 register write: five serial bits of A at the register's address.
.macro mmc1_write addr
    sta addr
    lsr a
    sta addr
    lsr a
    sta addr
    lsr a
    sta addr
    lsr a
    sta addr
.endmacro

.segment "CODE"
reset:
    power_up_init
    lda #$80
    sta $8000           ; serial reset
    lda #$1E            ; 4 KB CHR, PRG mode 3, vertical mirroring
    mmc1_write $8000
    lda #$00
    mmc1_write $A000    ; chr0: CHR RAM 0-4 KB, RAM on
    lda #$01
    mmc1_write $C000    ; chr1: CHR RAM 4-8 KB, RAM on
    lda #$00
    mmc1_write $E000    ; PRG bank 0, RAM on
    wait_two_vblanks
    ; 8 KB of patterns: byte = address low ^ (address high * 7)
    lda #$00
    sta $2006
    sta $2006
    ldy #0
fill_hi:
    ldx #0
fill_lo:
    tya
    asl a
    asl a
    asl a
    sta SUM
    tya
    sec
    sbc SUM
    sta SUM
    txa
    eor SUM
    sta $2007
    inx
    bne fill_lo
    iny
    cpy #$20
    bne fill_hi
    ; nametables: tile = index, attributes mixed
    ldy #0
nt_hi:
    ldx #0
nt_lo:
    txa
    eor NMIS
    sta $2007
    inc NMIS
    inx
    bne nt_lo
    iny
    cpy #8
    bne nt_hi
    ; palette
    palette_from_index ora, $10
    ; sprites: 64 of them spread over the screen
    spread_sprites OAM, $5A, $23
    lda #0
    sta NMIS
    sta ROUNDS
    sta SUM
    sta PHASE
    sta SCROLL
    sta $6000
    lda #$1E
    sta $2001
    lda #$88            ; NMI on, sprites at $1000, background at $0000
    sta $2000

main:
    inc ROUNDS
    lda $6000           ; follows the RAM enable the register in effect gives
    clc
    adc SUM
    sta SUM
    inc $6000
    ; a delay into the frame, then a mid-frame CHR switch
    ldx #3
outer:
    ldy #200
:   dey
    bne :-
    lda $6000
    eor SUM
    sta SUM
    dex
    bne outer
    lda ROUNDS          ; bit 2 flips every 8 rounds, chr0's every 16 frames
    lsr a
    and #$04
    sta PHASE
    lda ROUNDS
    and #1
    ora PHASE
    mmc1_write $C000
:   bit $2002
    bmi :+
    lda $6001
    adc SUM
    sta SUM
    jmp :-
:   jmp main

nmi:
    pha
    txa
    pha
    tya
    pha
    inc NMIS
    lda #>OAM
    sta $4014
    inc SCROLL
    lda SCROLL
    sta $2005
    lsr a
    sta $2005
    ; every eighth frame 8 KB CHR mode, otherwise 4 KB
    lda NMIS
    and #7
    bne :+
    lda #$0E
    mmc1_write $8000
    jmp nmi_chr
:   lda #$1E
    mmc1_write $8000
nmi_chr:
    lda NMIS
    lsr a
    lsr a
    and #$04
    mmc1_write $A000
    lda #$88
    sta $2000
    pla
    tay
    pla
    tax
    pla
    rti

irq:
    rti
