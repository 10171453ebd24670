; An MMC3 board (32 KB PRG, 8 KB CHR RAM) with scroll splits written in the
; middle of rendered lines, line after line: a timed loop writes $2006,
; $2005, $2005, $2006 and $2000 once a round, and its rounds run a little
; shorter than a line, so the writes drift through every dot of the line.
; The values come from tables, so the splits move v, t and fine X, switch
; the nametable, the background and sprite pattern tables and 8x16 sprites
; mid-line: A12 rises and falls at changing dots, and the scanline counter
; clocks at odd places. The counter's IRQ runs with a latch that changes
; every frame; its handler acknowledges, re-enables and writes a split of
; its own. The NMI copies the sprites by OAM DMA and arms the counter; the
; main loop waits for it, then starts the splits after a delay that moves
; from frame to frame. Runs forever; $10 counts NMIs, $11 rounds, $12-$13
; IRQs.

.include "nes_macros.inc"

NMIS   = $10
ROUNDS = $11
IRQS   = $12
FLAG   = $14
TMP    = $15
START  = $16
OAM    = $0200
LINES  = 168

.segment "HEADER"
    .byte "NES", $1A, 2, 0, $40, $00, 0,0,0,0,0,0,0,0
.segment "VECTORS"
    .word nmi, reset, irq

.segment "CODE"
reset:
    power_up_init
    sta $E000           ; counter IRQ off
    lda #$40
    sta $4017           ; no frame IRQ
    mmc3_banks chr_banks ; linear PRG and CHR maps, vertical mirroring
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
    sta TMP
    tya
    sec
    sbc TMP
    sta TMP
    txa
    eor TMP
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
    palette_from_index eor, $15
    ; sprites: 64 of them spread over the screen
    spread_sprites OAM, $5A, $23
    lda #0
    sta NMIS
    sta ROUNDS
    sta IRQS
    sta IRQS+1
    sta FLAG
    lda #$1E
    sta $2001
    lda #$88            ; NMI on, sprites at $1000, background at $0000
    sta $2000
    cli

main:
    wait_nmi_flag FLAG
    inc ROUNDS
    ; a delay out of the vertical blank that moves from frame to frame
    lda NMIS
    and #7
    clc
    adc #5
    tax
outer:
    ldy #90
:   dey
    bne :-
    dex
    bne outer
    ; the splits, one a round, from a table position that moves too
    lda NMIS
    asl a
    asl a
    adc NMIS
    sta START
    tay
    ldx #LINES
line:
    lda hi_tab,y
    sta $2006
    lda x_tab,y
    sta $2005
    lda y_tab,y
    sta $2005
    lda lo_tab,y
    sta $2006
    lda ctrl_tab,y
    sta $2000
    iny
    lda #8
:   sec
    sbc #1
    bne :-
    dex
    bne line
    ; the sprites move a little every frame
    inc OAM+3
    inc OAM+7
    dec OAM+8
    jmp main

nmi:
    pha
    txa
    pha
    tya
    pha
    inc NMIS
    lda #0
    sta $2003
    lda #>OAM
    sta $4014
    ; the counter: a latch that changes every frame, reloaded, IRQ on
    lda NMIS
    and #$1F
    ora #$02
    sta $C000
    sta $C001
    sta $E001
    lda #$88
    sta $2000
    lda #1
    sta FLAG
    pla
    tay
    pla
    tax
    pla
    rti

irq:
    pha
    sta $E000           ; acknowledge
    sta $E001           ; and on again
    inc IRQS
    bne :+
    inc IRQS+1
:   lda IRQS
    and #$07
    sta $2005
    lda IRQS
    lsr a
    sta $2005
    pla
    rti

chr_banks:
    .byte 0, 2, 4, 5, 6, 7, 0, 1

.include "split_tables.inc"
