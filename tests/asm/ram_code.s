; Most of the work runs in CPU RAM: a routine copied to $03E0, across the
; 1 KB boundary at $0400, loops over RAM tables and calls a ROM routine, with
; PPU, APU and controller accesses among its instructions, while rendering is
; on, NMIs (with OAM DMA) and frame interrupts arrive, and a looping DMC
; sample steals cycles in some rounds. Runs forever; $10 counts NMIs, $11
; frame interrupts, $12 rounds, $13 a checksum.
.include "nes.inc"
.import __RAMCODE_LOAD__, __RAMCODE_RUN__

NMIS   = $10
IRQS   = $11
ROUNDS = $12
SUM    = $13
FLAG   = $15
TABLE  = $0600          ; 256 bytes of work RAM
OAM    = $0200

.segment "CODE"
reset:
    power_up_init
    sta NMIS
    sta IRQS
    sta ROUNDS
    sta SUM
    sta FLAG
    lda #$40
    sta $4017           ; no frame interrupt yet
    wait_two_vblanks
    ldx #0              ; the routine into RAM
:   lda __RAMCODE_LOAD__,x
    sta __RAMCODE_RUN__,x
    lda __RAMCODE_LOAD__+$100,x
    sta __RAMCODE_RUN__+$100,x
    inx
    bne :-
:   txa                 ; the tables and the sprites
    sta TABLE,x
    eor #$5A
    sta OAM,x
    inx
    bne :-
    lda #$3F            ; a backdrop colour
    sta $2006
    lda #0
    sta $2006
    lda #$21
    sta $2007
    lda #$80            ; NMI on
    sta $2000
    cli
    jmp ram_main

; Called from the RAM routine: ROM work, then back.
rom_work:
    lda TABLE,y
    eor SUM
    sta SUM
    iny
    rts

nmi:
    pha
    inc NMIS
    lda #0
    sta $2003
    lda #>OAM
    sta $4014
    lda #0              ; scroll back to the top
    sta $2005
    sta $2005
    lda #1
    sta FLAG
    pla
    rti

irq:
    pha
    lda $4015           ; acknowledges the frame interrupt
    inc IRQS
    pla
    rti

.segment "RAMCODE"
ram_main:
    jmp round
work:                   ; from $03E3 on across $0400
    lda TABLE,x         ; RAM reads and writes, indexed
    adc TABLE,y
    sta TABLE,x
    eor $0700,x
    sta $0700,x
    txa
    and #3
    bne :+
    jsr rom_work        ; to ROM and back
    txa
    and #15
    bne :+
    bit $2002           ; a PPU read, an APU read, the pads
    lda $4015
    lda $4016
:   inx
    cpx #200
    bne work
    lda SUM
    adc ROUNDS
    sta SUM
round:
    wait_nmi_flag FLAG
    inc ROUNDS
    lda ROUNDS          ; rendering in three rounds of four
    and #3
    beq :+
    lda #$1E
:   sta $2001
    lda ROUNDS          ; the frame interrupt on for two rounds of four
    and #3
    beq irq_on
    cmp #2
    bne irq_kept
    lda #$40
    bne :+
irq_on:
    lda #$00
:   sta $4017
irq_kept:
    lda ROUNDS          ; the DMC in rounds 2-3 of eight
    and #6
    cmp #2
    bne :+
    dmc_loop_fastest
    lda #$10
    bne :++
:   lda #0
:   sta $4015
    ldx #0
    ldy ROUNDS
    jmp work
