; A CPU-bound workload for the executor benchmark: the routine `work` fills 64
; bytes of RAM from a 16-bit LFSR, insertion-sorts them, checksums them and
; 256 bytes of ROM through a (zp),Y pointer, and sums 32 products of an 8 x 8
; shift-and-add multiply. It returns the checksum in A and the product sum in
; X (low) and Y (high). The main program calls it forever with the PPU and
; its NMI off; a caller outside finds `work` through the word at $8000.
.include "nes.inc"

SEED  = $00         ; 2 bytes, LFSR state
PTR   = $02         ; 2 bytes, checksum pointer
SUM   = $04         ; 2 bytes, checksum
MA    = $06         ; multiplicand, then the product's low byte
MB    = $07         ; multiplier
PRODH = $08         ; product high byte
ACC   = $09         ; 2 bytes, product sum
KEY   = $0B         ; insertion-sort key
ROUND = $0C         ; calls made by the main loop
DATA  = $0300       ; 64 bytes
N     = 64

.segment "CODE"
    .addr work

reset:
    power_up_init
    sta ROUND
main:
    jsr work
    inc ROUND
    jmp main

nmi:
irq:
    rti

work:
    lda ROUND
    ora #1
    sta SEED
    lda #$5A
    sta SEED+1
    jsr fill
    jsr sort
    jsr checksum
    jsr mulsum
    ldx ACC
    ldy ACC+1
    lda SUM
    eor SUM+1
    rts

; DATA[63..0] = successive low bytes of a Galois LFSR (taps $B400).
fill:
    ldx #N-1
@loop:
    lsr SEED+1
    ror SEED
    bcc @keep
    lda SEED+1
    eor #$B4
    sta SEED+1
@keep:
    lda SEED
    sta DATA,x
    dex
    bpl @loop
    rts

; Ascending insertion sort of DATA.
sort:
    ldx #1
@outer:
    lda DATA,x
    sta KEY
    txa
    tay
@inner:
    lda DATA-1,y
    cmp KEY
    bcc @place
    beq @place
    sta DATA,y
    dey
    bne @inner
@place:
    lda KEY
    sta DATA,y
    inx
    cpx #N
    bne @outer
    rts

; SUM = 16-bit running sum with end-around carry over DATA, then over the
; first 256 bytes of ROM.
checksum:
    lda #0
    sta SUM
    sta SUM+1
    lda #<DATA
    sta PTR
    lda #>DATA
    sta PTR+1
    ldy #0
@data:
    jsr add_byte
    iny
    cpy #N
    bne @data
    lda #$00
    sta PTR
    lda #$80
    sta PTR+1
    ldy #0
@rom:
    jsr add_byte
    iny
    bne @rom
    rts

add_byte:
    lda (PTR),y
    clc
    adc SUM
    sta SUM
    lda SUM+1
    adc #0
    rol a
    adc #0
    sta SUM+1
    rts

; ACC = sum of DATA[i] * DATA[i + 32] for i = 0..31.
mulsum:
    lda #0
    sta ACC
    sta ACC+1
    ldx #31
@loop:
    lda DATA,x
    sta MA
    lda DATA+32,x
    sta MB
    jsr mul8
    clc
    lda MA
    adc ACC
    sta ACC
    lda PRODH
    adc ACC+1
    sta ACC+1
    dex
    bpl @loop
    rts

; PRODH:MA = MA * MB; X kept.
mul8:
    lda #0
    ldy #8
    lsr MA
@bit:
    bcc @skip
    clc
    adc MB
@skip:
    ror a
    ror MA
    dey
    bne @bit
    sta PRODH
    rts
