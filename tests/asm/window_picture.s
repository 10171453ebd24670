; A busy picture for comparing the window with the headless frame: both
; nametables hold tile (column xor row) & 3 with a different attribute byte in
; every 32x32 area, three sprites sit on top, and every NMI scrolls the picture
; 3 pixels further right until the 12th NMI, after which it holds still. So
; each early frame differs from its neighbours and every later frame is the same.
.include "nes.inc"

FRAME = $10            ; NMIs seen
ROW   = $11
COL   = $12
TMP   = $13
STILL = 12             ; NMIs after which the scroll stops

.segment "CODE"

reset:
    power_up_init
    sta FRAME
    wait_two_vblanks
    load_palette palette
    ; nametables $2000 and $2400 (vertical mirroring keeps them apart)
    lda #$20
    jsr fill_nametable
    lda #$24
    jsr fill_nametable
    ; OAM: three sprites, the rest hidden below the picture
    lda #0
    sta $2003
    ldx #0
:   lda sprites,x
    sta $2004
    inx
    cpx #12
    bne :-
    lda #$F8
:   sta $2004
    inx
    bne :-
    bit $2002
:   bit $2002          ; turn rendering on at the start of a vertical blank
    bpl :-
    lda #0
    sta $2005
    sta $2005
    lda #$80           ; NMI on, nametable 0, both pattern tables at $0000
    sta $2000
    lda #$1E           ; background and sprites, left column included
    sta $2001
:   jmp :-

; Fills the nametable whose high address byte is in A: 30 rows of 32 tiles,
; then 64 attribute bytes stepping by $39.
fill_nametable:
    bit $2002
    sta $2006
    lda #0
    sta $2006
    sta ROW
@row:
    lda #0
    sta COL
@col:
    lda COL
    eor ROW
    and #3
    sta $2007
    inc COL
    lda COL
    cmp #32
    bne @col
    inc ROW
    lda ROW
    cmp #30
    bne @row
    ldx #64
    lda #$1B
@attr:
    sta $2007
    clc
    adc #$39
    dex
    bne @attr
    rts

nmi:
    pha
    inc FRAME
    lda FRAME
    cmp #STILL
    bcc :+
    lda #STILL
:   sta TMP            ; scroll x = 3 x min(FRAME, STILL)
    asl
    clc
    adc TMP
    bit $2002
    sta $2005
    lda #0
    sta $2005
    lda #$80
    sta $2000
    pla
    rti
irq:
    rti

.segment "RODATA"
palette:
    .byte $0F, $01, $21, $30, $0F, $06, $16, $27, $0F, $09, $1A, $2B, $0F, $04, $14, $34
    .byte $0F, $12, $22, $32, $0F, $15, $25, $35, $0F, $18, $28, $38, $0F, $1C, $2C, $3C
sprites:               ; Y, tile, attributes, X
    .byte 40, 2, $00, 60
    .byte 100, 3, $41, 128
    .byte 180, 1, $C2, 250

.segment "CHARS"
    .res 16, 0                                     ; tile 0: empty
    .res 8, $F0                                    ; tile 1: columns 3 3 1 1 2 2 0 0
    .res 8, $CC
    .byte $81, $42, $24, $18, $18, $24, $42, $81   ; tile 2: an X of 3s on 2s
    .res 8, $FF
    .byte $55, $AA, $55, $AA, $0F, $0F, $F0, $F0   ; tile 3: checks over bands
    .byte $00, $00, $FF, $FF, $33, $33, $CC, $CC
