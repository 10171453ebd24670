; A picture for the PPU: fine horizontal scroll 3, a whole screen of opaque
; tile 1 with row 24 of tile 3, an 8x16 sprite 0 flipped both ways, and after
; the sprite-0 hit a mid-frame $2006 write that moves the picture to row 24.
; $10 counts NMIs. After FRAMES frames rendering goes off with v at $3F05 and
; $F0 = $A5.
.include "nes.inc"

FRAME  = $10
FRAMES = 4

.segment "CODE"

reset:
    power_up_init
    sta FRAME
    wait_two_vblanks
    load_palette palette
    ; nametable $2000: tile 1 everywhere, row 24 tile 3, attributes 0
    lda #$20
    sta $2006
    lda #$00
    sta $2006
    ldy #0
row:
    lda #1
    cpy #24
    bne :+
    lda #3
:   ldx #32
:   sta $2007
    dex
    bne :-
    iny
    cpy #30
    bne row
    lda #0
    ldx #64
:   sta $2007
    dex
    bne :-
    ; OAM: sprite 0 at Y 99, tile 4 (8x16 pair 4/5), flipped both ways,
    ; palette 1, X 100; the others hidden
    lda #0
    sta $2003
    ldx #0
:   lda sprite0,x
    sta $2004
    inx
    cpx #4
    bne :-
    lda #$F8
:   sta $2004
    inx
    bne :-
    lda #$A0           ; NMI on, 8x16 sprites
    sta $2000
main:
    lda FRAME
:   cmp FRAME
    beq :-
    cmp #FRAMES
    bcs done
    lda #3             ; fine X 3, Y 0, nametable 0
    sta $2005
    lda #0
    sta $2005
    lda #$A0
    sta $2000
    lda #$1E
    sta $2001
:   bit $2002          ; wait for the hit flag of the previous frame to clear
    bvs :-
:   bit $2002
    bvc :-
    lda #$23           ; coarse Y 24, fine Y 2
    sta $2006
    lda #$00
    sta $2006
    jmp main
done:
    lda #0
    sta $2001
    lda #$3F
    sta $2006
    lda #$05
    sta $2006
    finish

nmi:
    inc FRAME
    rti
irq:
    rti

.segment "RODATA"
palette:
    .byte $0F, $11, $12, $13, $0F, $15, $16, $17, $0F, $19, $1A, $1B, $0F, $1D, $1E, $1F
    .byte $0F, $21, $22, $23, $0F, $25, $26, $27, $0F, $29, $2A, $2B, $0F, $2D, $2E, $2F
sprite0:
    .byte 99, 4, $C1, 100

.segment "CHARS"
    .res 16, 0                                     ; tile 0: empty
    .res 8, $FF                                    ; tile 1: pixel 1
    .res 8, 0
    .res 8, 0                                      ; tile 2: pixel 2
    .res 8, $FF
    .res 8, $F0                                    ; tile 3: columns 3 3 1 1 2 2 0 0
    .res 8, $CC
    .byte $80, $40, $20, $10, $08, $04, $02, $01   ; tile 4: diagonal of 1s
    .res 8, 0
    .res 8, 0                                      ; tile 5: anti-diagonal of 2s
    .byte $01, $02, $04, $08, $10, $20, $40, $80
