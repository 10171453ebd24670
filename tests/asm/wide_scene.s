; A level in cartridge RAM scrolled sideways on an MMC3 board (512 KB PRG,
; 8 KB cartridge RAM): four screens of 16 x 12 metatiles, each metatile one
; solid tile, the same screen in both nametables. Each NMI sets the scroll
; from the 16-bit position at $DD-$DE, advances it by one pixel and calls the
; routine at $D9BB, which copies its two immediates at $D9D3 and $D9DD to
; $0300 and $0301. The object tables name one object in section 1; the pair
; $F052 / $E9BB puts it in a free object slot.

.include "nes_macros.inc"

.segment "HEADER"
    .byte "NES", $1A
    .byte 32            ; 32 x 16 KB PRG
    .byte 1             ; 1 x 8 KB CHR
    .byte $42           ; mapper 4, battery-backed cartridge RAM
    .byte $00
    .byte 0,0,0,0,0,0,0,0

.segment "VECTORS"
    .word nmi, reset, irq

POS_LO   = $DD
POS_HI   = $DE
VPOS_LO  = $E0
VPOS_HI  = $E1
SECTIONS = $ED          ; 16-bit pointers to the object tables
POSITIONS = $EF
TYPES    = $F1
CELL     = $10          ; scratch
ROW      = $11
COL      = $12

; ---- fixed routines ----

.segment "ONPOS"
onpos:                  ; $D9BB
    lda POS_LO
    sta $0302
    lda POS_HI
    sta $0303
    .res onpos + $17 - *, $EA
    lda #$F0            ; operand at $D9D3
    sta $0300
    .res onpos + $21 - *, $EA
    lda #$BA            ; operand at $D9DD
    sta $0301
    rts

.segment "SPAWN"
spawn:                  ; $E9BB: put object Y into the first free slot,
    ldx #8              ; unless a slot already holds it
@same:
    tya
    cmp $057F,x
    beq @done
    dex
    bpl @same
    ldx #0
@find:
    lda $6131,x
    bmi @found
    inx
    cpx #9
    bne @find
    rts
@found:
    tya
    sta $057F,x
    lda #0
    sta $6131,x
    lda #$77
    sta $0400           ; outside the replayed ranges
    lda $71
    sta $607D,x
    sta $6032           ; the first and last bytes of a replayed range
    sta $6035
    sta $6036           ; the byte after it: not replayed
@done:
    rts

.segment "PAIR"
spawn_setup:            ; $F052: A = object bank
    sta $71
    lda #$55
    sta $0401           ; outside the replayed ranges
    rts

.segment "TABLES"
section_table:  .byte 0, 1          ; two sections; the last byte is the object count
position_table: .byte $30           ; X = $30 + 256
type_table:     .byte 5

; ---- start-up ----

.segment "CODE"
reset:
    power_up_init
    wait_two_vblanks
    ; MMC3: vertical mirroring, cartridge RAM on, CHR banks 0-7 in order.
    lda #0
    sta $A000
    lda #$80
    sta $A001
    ldx #0
:   stx $8000
    lda chr_banks,x
    sta $8001
    inx
    cpx #6
    bne :-

    ; CPU RAM: clear, then the game state the extras read.
    lda #0
    tax
:   sta $0000,x
    sta $0100,x
    sta $0200,x
    sta $0300,x
    sta $0400,x
    sta $0500,x
    sta $0600,x
    sta $0700,x
    inx
    bne :-
    lda #$FF
    sta $37
    lda #2
    sta $057E           ; two level sections
    lda #63
    sta $057D           ; object tables in bank 63
    lda #<section_table
    sta SECTIONS
    lda #>section_table
    sta SECTIONS+1
    lda #<position_table
    sta POSITIONS
    lda #>position_table
    sta POSITIONS+1
    lda #<type_table
    sta TYPES
    lda #>type_table
    sta TYPES+1
    ldx #8
:   lda #$FF
    sta $057F,x         ; no object in slots 0-8
    lda #$80
    sta $6131,x         ; slots 0-8 empty
    dex
    bpl :-

    ; Cartridge RAM: the level.
    lda #4
    sta $67EE           ; four screens
    lda #1
    sta $67EF
    lda #0
    ldx #15
:   sta $67F6,x         ; every screen is screen 0
    dex
    bpl :-
    ldx #3
:   txa
    sta $7A00,x         ; metatile m is tile m in every quarter
    sta $7B00,x
    sta $7C00,x
    sta $7D00,x
    lda #0
    sta $7E00,x
    dex
    bpl :-
    ; Screen 0: cell (row, col) = (row * 3 + col) & 3.
    lda #0
    sta ROW
    ldy #0
@rows:
    lda #0
    sta COL
@cols:
    jsr cell_value
    sta $68C8,y
    iny
    inc COL
    lda COL
    cmp #16
    bne @cols
    inc ROW
    lda ROW
    cmp #12
    bne @rows

    ; Both nametables: tile (r, c) = cell (r / 2, c / 2) for rows 0-23,
    ; tile 0 below; attributes 0.
    lda #$20
    jsr fill_nametable
    lda #$24
    jsr fill_nametable

    ; Palette.
    lda #$3F
    sta $2006
    lda #$00
    sta $2006
    ldx #0
:   lda palette,x
    sta $2007
    inx
    cpx #32
    bne :-

    bit $2002
:   bit $2002
    bpl :-
    lda #0
    sta $2005
    sta $2005
    lda #$0A            ; background on, left column too, sprites off
    sta $2001
    lda #$80
    sta $2000
forever:
    jmp forever

; A = the cell value of (ROW, COL).
cell_value:
    lda ROW
    asl a
    clc
    adc ROW
    clc
    adc COL
    and #3
    rts

; Fills the nametable whose high address byte is A.
fill_nametable:
    bit $2002
    sta $2006
    lda #0
    sta $2006
    sta ROW
@rows:
    lda #0
    sta COL
@cols:
    lda ROW
    cmp #24
    bcs @blank
    lsr a
    pha
    lda COL
    lsr a
    sta CELL
    pla
    sta $13
    asl a
    clc
    adc $13
    clc
    adc CELL
    and #3
    jmp @put
@blank:
    lda #0
@put:
    sta $2007
    inc COL
    lda COL
    cmp #32
    bne @cols
    inc ROW
    lda ROW
    cmp #30
    bne @rows
    lda #0
    ldx #64
:   sta $2007
    dex
    bne :-
    rts

nmi:
    pha
    txa
    pha
    tya
    pha
    bit $2002
    lda POS_LO
    sta $2005
    lda #0
    sta $2005
    lda POS_HI
    and #1
    ora #$80
    sta $2000
    ; Advance one pixel, back to 0 after three screens.
    inc POS_LO
    bne :+
    inc POS_HI
:   lda POS_HI
    cmp #3
    bne :+
    lda #0
    sta POS_HI
:   jsr onpos
    lda #1
    sta $051E           ; in the level from the first rendered frame on
    pla
    tay
    pla
    tax
    pla
irq:
    rti

chr_banks: .byte 0, 2, 4, 5, 6, 7
palette:
    .byte $0F, $16, $2A, $12, $0F, $16, $2A, $12, $0F, $16, $2A, $12, $0F, $16, $2A, $12
    .byte $0F, $16, $2A, $12, $0F, $16, $2A, $12, $0F, $16, $2A, $12, $0F, $16, $2A, $12

; Tiles 0-3: solid pixel value 0-3.
.segment "CHARS"
    .repeat 4, t
        .repeat 8
            .byte (t & 1) * $FF
        .endrepeat
        .repeat 8
            .byte (t >> 1) * $FF
        .endrepeat
    .endrepeat
