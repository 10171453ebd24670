; A picture for the background capture: both nametables filled with four
; tiles that mix transparent and opaque pixels under varied attributes, a
; scroll of X 77, Y 21, and eight sprites (in front and behind the background,
; flipped, one in the left column). Every vertical blank copies OAM by DMA and
; writes the scroll and $2001 from the table after the "MSK" marker, which a
; test patches to change greyscale, emphasis or the sprite switch.
.include "nes.inc"

.segment "CODE"

reset:
    power_up_init
    wait_two_vblanks
    load_palette palette
    ; nametables $2000-$27FF: tile 1 + (n * 5 + n / 32) & 3 at position n,
    ; attribute bytes included (they take the same sequence)
    lda #$20
    sta $2006
    lda #$00
    sta $2006
    ldx #0              ; n low
    ldy #0              ; n high (0-7)
fill:
    txa
    asl a
    asl a
    sta $00
    txa
    clc
    adc $00             ; n * 5 (low bits)
    sta $00
    txa
    lsr a
    lsr a
    lsr a
    lsr a
    lsr a
    clc
    adc $00
    and #3
    clc
    adc #1
    sta $2007
    inx
    bne fill
    iny
    cpy #8
    bne fill
    ; OAM copy in page 2
    ldx #0
:   lda sprites,x
    sta $0200,x
    inx
    cpx #32
    bne :-
    lda #$FF
:   sta $0200,x
    inx
    bne :-
    lda #$80            ; NMI on, 8x8 sprites from $0000, background $0000
    sta $2000
main:
    jmp main

nmi:
    pha
    lda #0
    sta $2003
    lda #2
    sta $4014
    bit $2002
    lda #77
    sta $2005
    lda #21
    sta $2005
    lda #$80
    sta $2000
    lda config+3
    sta $2001
    pla
    rti
irq:
    rti

.segment "RODATA"
config:
    .byte "MSK", $1E
palette:
    .byte $0F, $21, $16, $2A, $0F, $12, $27, $38, $0F, $05, $1B, $30, $0F, $14, $29, $3C
    .byte $0F, $01, $24, $36, $0F, $06, $1A, $2C, $0F, $08, $15, $3D, $0F, $0B, $19, $31
; Y, tile, attribute, X: front and behind, palettes 4-7, flips
sprites:
    .byte 20, 5, $00, 30
    .byte 24, 5, $21, 34
    .byte 60, 6, $42, 100
    .byte 61, 5, $A3, 104
    .byte 120, 6, $80, 4
    .byte 150, 5, $21, 200
    .byte 150, 6, $02, 204
    .byte 0, 5, $C3, 248

.segment "CHARS"
    .res 16, 0                                     ; tile 0: empty
    .byte $AA, $55, $AA, $55, $AA, $55, $AA, $55   ; tile 1: checker of 1 and 3 over 0 and 2
    .byte $F0, $F0, $F0, $F0, $0F, $0F, $0F, $0F
    .byte $FF, $00, $FF, $00, $FF, $00, $FF, $00   ; tile 2: stripes of 1, 0, with 2s in the middle
    .byte $00, $00, $3C, $3C, $3C, $3C, $00, $00
    .byte $81, $42, $24, $18, $18, $24, $42, $81   ; tile 3: a cross of 1 and 3
    .byte $80, $40, $20, $10, $00, $00, $00, $00
    .byte $00, $7E, $42, $42, $42, $42, $7E, $00   ; tile 4: a box of 3 around 2
    .byte $00, $7E, $7E, $7E, $7E, $7E, $7E, $00
    .byte $FF, $C1, $A1, $91, $89, $85, $83, $FF   ; tile 5: sprite, frame and diagonal
    .byte $00, $3E, $5E, $6E, $76, $7A, $7C, $00
    .byte $18, $3C, $7E, $FF, $FF, $7E, $3C, $18   ; tile 6: sprite, diamond
    .byte $18, $24, $42, $81, $81, $42, $24, $18
