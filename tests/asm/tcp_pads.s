; A program for the control-port tests: a fixed picture (a checkered
; nametable over a blue backdrop), the controller bytes of both ports copied to
; RAM every frame ($20 port 1, $21 port 2), a frame counter ($10) and four
; known bytes at $30-$33 (DE AD BE EF).
.include "nes.inc"

FRAMES = $10
PAD1 = $20
PAD2 = $21
KNOWN = $30

.segment "CODE"

reset:
    power_up_init
    sta FRAMES
    sta PAD1
    sta PAD2
    lda #$DE
    sta KNOWN
    lda #$AD
    sta KNOWN+1
    lda #$BE
    sta KNOWN+2
    lda #$EF
    sta KNOWN+3
    wait_two_vblanks
    load_palette palette
    ; Nametable 0: tiles 0 and 1 alternating, attributes 0.
    lda #$20
    sta $2006
    lda #$00
    sta $2006
    ldy #4
    ldx #0
fill:
    txa
    and #1
    sta $2007
    inx
    bne fill
    dey
    bne fill
    lda #0
    sta $2006
    sta $2006
    sta $2005
    sta $2005
    lda #$80
    sta $2000
    lda #$0A
    sta $2001
loop:
    jmp loop

nmi:
    pha
    txa
    pha
    inc FRAMES
    lda #1
    sta $4016
    lda #0
    sta $4016
    ldx #8
read:
    lda $4016
    lsr a
    rol PAD1
    lda $4017
    lsr a
    rol PAD2
    dex
    bne read
    lda #0
    sta $2005
    sta $2005
    pla
    tax
    pla
    rti

irq:
    rti

.segment "RODATA"
palette:
    .byte $11, $30, $16, $27, $11, $30, $16, $27, $11, $30, $16, $27, $11, $30, $16, $27
    .byte $11, $30, $16, $27, $11, $30, $16, $27, $11, $30, $16, $27, $11, $30, $16, $27

.segment "CHARS"
    .res 16, 0
    .byte $AA, $55, $AA, $55, $AA, $55, $AA, $55
    .byte $CC, $CC, $33, $33, $CC, $CC, $33, $33
