; The backdrop shows the pad: every NMI reads controller 1 and writes its
; byte (low six bits) as the backdrop colour, so each held button combination
; gives the whole picture its own colour.
.include "nes.inc"

PAD = $10

.segment "CODE"

reset:
    power_up_init
    wait_two_vblanks
    lda #$80           ; NMI on
    sta $2000
    lda #$08           ; background on: pattern 0 everywhere, the backdrop shows
    sta $2001
:   jmp :-

nmi:
    pha
    txa
    pha
    lda #1
    sta $4016
    lda #0
    sta $4016
    sta PAD
    ldx #8
@bit:
    lda $4016
    lsr a
    rol PAD
    dex
    bne @bit
    lda #$3F
    sta $2006
    lda #$00
    sta $2006
    lda PAD
    and #$3F
    sta $2007
    lda #0
    sta $2006
    sta $2006
    sta $2005
    sta $2005
    pla
    tax
    pla
    rti

irq:
    rti
