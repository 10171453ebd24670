; A small program for headless runs: turns on rendering with a backdrop colour
; that changes every frame, plays a square wave, and counts frames in the NMI
; handler ($10) so every frame's memories differ.
.include "nes.inc"

FRAMES = $10

.segment "CODE"

reset:
    power_up_init
    sta FRAMES
    wait_two_vblanks
    ; Square wave on pulse 1.
    lda #$01
    sta $4015
    lda #$BF
    sta $4000
    lda #$08
    sta $4001
    lda #$FD
    sta $4002
    lda #$00
    sta $4003
    lda #$80
    sta $2000
    lda #$0A
    sta $2001
loop:
    jmp loop

nmi:
    pha
    inc FRAMES
    lda #$3F
    sta $2006
    lda #$00
    sta $2006
    lda FRAMES
    and #$3F
    sta $2007
    lda #0
    sta $2006
    sta $2006
    pla
    rti

irq:
    rti
