; Runs of NOPs on an MMC3 board (32 KB PRG, 8 KB CHR RAM) with the machine
; busy around them: a timed loop jumps into a sled of 68 NOPs (across $A000,
; where bank 2 is mapped, not the next bank of the image) at a depth from a
; table, then writes a scroll split ($2006, $2005, $2005, $2006, $2000)
; mid-line, line after line, on into the vertical blank, so the NMI comes in
; the middle of a run. The scanline counter's IRQ runs with a latch that
; changes every frame (off in half the rounds); the APU frame interrupt is
; on in odd rounds (taken, and masked over the splits every fourth round); a
; looping DMC sample plays in rounds 1 and 2 of every four.
; The NMI copies the sprites by OAM DMA and arms the counter. Runs forever;
; $10 counts NMIs, $11 rounds, $12 counter IRQs, $13 frame IRQs.

.include "nes_macros.inc"

NMIS   = $10
ROUNDS = $11
IRQS   = $12
FRAMES = $13
FLAG   = $14
PTR    = $20
OAM    = $0200

.segment "HEADER"
    .byte "NES", $1A, 2, 0, $40, $00, 0,0,0,0,0,0,0,0
.segment "VECTORS"
    .word nmi, reset, irq

.segment "CODE"
reset:
    power_up_init
    sta $E000           ; counter IRQ off
    lda #$40
    sta $4017           ; no frame IRQ yet
    mmc3_banks chr_banks ; CHR pages; PRG banks 0 and 2 at $8000 and $A000
    wait_two_vblanks
    ; 8 KB of patterns and both nametables: byte = address low ^ high
    lda #$00
    sta $2006
    sta $2006
    ldy #0
fill_hi:
    ldx #0
fill_lo:
    txa
    eor fill_mix,y
    sta $2007
    inx
    bne fill_lo
    iny
    cpy #$28
    bne fill_hi
    ; palette
    palette_from_index eor, $15
    ; 64 sprites spread over the screen
    spread_sprites OAM, $5A, $23
    lda #0
    sta NMIS
    sta ROUNDS
    sta IRQS
    sta FRAMES
    sta FLAG
    dmc_loop_fastest
    lda #$1E
    sta $2001
    lda #$88            ; NMI on, sprites at $1000
    sta $2000
    cli

main:
    wait_nmi_flag FLAG
    inc ROUNDS
    lda ROUNDS          ; the frame interrupt in odd rounds
    lsr a
    lda #$40
    bcc :+
    lda #$00
:   sta $4017
    lda ROUNDS          ; the DMC in rounds 1 and 2 of four
    clc
    adc #3
    and #2
    beq :+
    lda #$10
:   sta $4015
    lda ROUNDS          ; the interrupts masked over the splits every fourth
    and #3
    bne :+
    sei
:   lda ROUNDS          ; the counter IRQ off in rounds 4-7 of eight
    and #4
    beq :+
    sta $E000
:   ; splits from line 20 on, 200-263 of them
    ldy #$10
:   dey
    bne :-
    lda NMIS
    and #$3F
    ora #$C8
    tax
    lda NMIS
    asl a
    adc NMIS
    tay
line:
    lda #<sled_end      ; into the sled, len_tab,y NOPs before its end
    sec
    sbc len_tab,y
    sta PTR
    lda #>sled_end
    sbc #0
    sta PTR+1
    jmp (PTR)
split:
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
    dex
    bne line
    cli
    jmp main

nmi:
    pha
    inc NMIS
    lda #0
    sta $2003
    lda #>OAM
    sta $4014
    lda NMIS            ; the counter: a latch that changes every frame
    and #$1F
    ora #$02
    sta $C000
    sta $C001
    sta $E001
    lda #1
    sta FLAG
    pla
    rti

irq:
    pha
    lda $4015           ; the frame interrupt?
    and #$40
    beq :+
    inc FRAMES
:   sta $E000           ; acknowledge the counter
    sta $E001           ; and on again
    inc IRQS
    pla
    rti

chr_banks:
    .byte 0, 2, 4, 5, 6, 7, 0, 2
fill_mix:
.repeat $28, I
    .byte (I * 7) & $FF
.endrepeat

.segment "SLED"
    .res 64, $EA        ; on to $A000, bank 2: SLED2
.segment "SLED2"
    .res 4, $EA
sled_end_bank2:
    jmp split
sled_end = sled_end_bank2 - $2000   ; as mapped at $A000

.segment "RODATA"
; Sled depths (0-67), then the split values.
len_tab:
.repeat 256, I
    .byte (I * 41 + 3) .mod 68
.endrepeat
.include "split_tables.inc"
