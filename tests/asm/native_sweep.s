; Every opcode and addressing mode, official and unofficial, with index values
; that cross pages, zero-page wrap-around, the JMP ($xxFF) quirk, a routine
; reached only through an RTS jump (never found by a recursive pass), an
; instruction whose bytes straddle two 4 KB slots, sprite DMA, BRK, and an NMI
; and IRQ handler. The main loop runs the sweep 40 times, then jams.
.include "nes.inc"

; Unofficial opcodes as raw bytes.
.macro U1 op
    .byte op
.endmacro
.macro U2 op, v
    .byte op, v
.endmacro
.macro U3 op, v
    .byte op
    .word v
.endmacro

.macro RMW7 base
    U2 base + $03, $F0          ; (zp,X)
    U2 base + $07, $45          ; zp
    U3 base + $0F, $0345        ; abs
    U2 base + $13, ZP_PTR       ; (zp),Y crossing
    U2 base + $17, $40          ; zp,X
    U3 base + $1B, $03F0        ; abs,Y crossing
    U3 base + $1F, $03F0        ; abs,X crossing
.endmacro

ZP_PTR   = $10    ; -> $03F0 (crosses with Y = $20)
ZP_PTR2  = $12    ; -> $0340
ZP_WRAP  = $FF    ; pointer bytes at $FF and $00
COUNT    = $20
NMIS     = $21
IRQS     = $22
ACC      = $23

.segment "CODE"
.org $8000

reset:
    cpu_init
    lda #$F0
    sta ZP_PTR
    lda #$03
    sta ZP_PTR+1
    lda #$40
    sta ZP_PTR2
    lda #$03
    sta ZP_PTR2+1
    lda #$20
    sta ZP_WRAP
    lda #$03
    sta $00
    ; JMP ($02FF) takes its high byte from $0200.
    lda #<ind_target
    sta $02FF
    lda #>ind_target
    sta $0200
    sta $0300
    lda #0
    sta COUNT
    cli
main:
    jsr sweep_a
    jsr sweep_b
    jsr sweep_c
    inc COUNT
    lda COUNT
    cmp #40
    bne main
    .byte $02           ; JAM

sweep_a:
    ; loads and logic with every mode
    ldx #$20
    ldy #$20
    lda #$5A
    sta $0410
    sta $0300
    lda $0300
    lda $03F0,x         ; crosses
    lda $03F0,y
    lda $0301,x         ; no cross
    lda (ZP_PTR),y      ; crosses
    lda (ZP_PTR2),y
    lda ($F0,x)         ; pointer at $10/$11
    lda ZP_WRAP
    ldx #$01
    lda (ZP_WRAP,x)     ; $00/$01
    ldy #$05
    lda (ZP_WRAP),y     ; pointer from $FF and $00
    ldx #$E0
    lda $0521,x         ; $0601 after a dummy read of $0501
    ldx #$20
    lda $F0,x           ; zero-page wrap
    ldx $F0,y
    ldy $F0,x
    ldx #$20
    ldy #$20
    ora $0300
    and $03F0,x
    eor (ZP_PTR),y
    adc #$7F
    sbc $0300
    .byte $EB, $11      ; SBC # (unofficial copy)
    cmp $0410
    cpx #$20
    cpy $0300
    bit $0300
    bit $20
    adc (ZP_PTR2),y
    ldx #$20
    sbc ($F0,x)
    ; stores with every mode
    ldy #$20
    sta $0340
    sta $03F0,x
    sta $03F0,y
    sta (ZP_PTR),y
    sta ($F0,x)
    sta $40,x
    stx $41
    stx $42,y
    stx $0342
    sty $43
    sty $44,x
    sty $0344
    ; read-modify-write with every mode
    asl $0340
    lsr $0341
    rol $40
    ror $41,x
    inc $03F0,x
    dec $0342
    asl a
    lsr a
    rol a
    ror a
    inc $43
    dec $44,x
    ; register transfers and flags
    tax
    tay
    txa
    tya
    tsx
    txs
    inx
    iny
    dex
    dey
    clc
    sec
    clv
    sed
    cld
    php
    pla
    pha
    plp
    sei
    cli
    nop
    rts

    ; Pad so that the next instruction's bytes straddle $8FFF/$9000: it
    ; cannot be translated and runs interpreted.
    .res $8FFE - *, $EA
sweep_b:
    lda $0341           ; $8FFE-$9000
    lda $0342
    ; the unofficial read-modify-writes, seven modes each
    ldx #$20
    ldy #$20
    RMW7 $00            ; SLO
    RMW7 $20            ; RLA
    RMW7 $40            ; SRE
    RMW7 $60            ; RRA
    RMW7 $C0            ; DCP
    RMW7 $E0            ; ISC
    ; LAX and SAX
    U2 $A7, $45
    U3 $AF, $0345
    U2 $B7, $40
    U3 $BF, $03F0
    U2 $A3, $F0
    U2 $B3, ZP_PTR
    ldx #$20
    U2 $87, $46
    U3 $8F, $0346
    U2 $97, $26
    U2 $83, $F0
    ; immediates: ANC, ALR, ARR, ANE, LXA, SBX
    lda #$F3
    U2 $0B, $8F
    U2 $2B, $0F
    U2 $4B, $77
    sec
    U2 $6B, $FF
    clc
    U2 $6B, $3C
    ldx #$0C
    U2 $8B, $FF
    U2 $AB, $55
    U2 $CB, $03
    ; NOPs of every form
    U1 $1A
    U1 $3A
    U1 $5A
    U1 $7A
    U1 $DA
    U1 $FA
    U2 $80, $01
    U2 $82, $01
    U2 $89, $01
    U2 $C2, $01
    U2 $E2, $01
    U2 $04, $45
    U2 $44, $45
    U2 $64, $45
    ldx #$20
    U2 $14, $F0
    U2 $34, $F0
    U2 $54, $F0
    U2 $74, $F0
    U2 $D4, $F0
    U2 $F4, $F0
    U3 $0C, $0345
    U3 $1C, $03F0
    U3 $3C, $03F0
    U3 $5C, $03F0
    U3 $7C, $03F0
    U3 $DC, $03F0
    U3 $FC, $03F0
    ; LAS, SHA, SHX, SHY, TAS (page crossing keeps the stores in RAM)
    tsx
    stx ACC
    ldy #$20
    U3 $BB, $03F0
    ldx ACC
    txs
    lda #$FF
    ldx #$05
    ldy #$20
    U3 $9F, $04F0       ; SHA abs,Y crossing: high byte $05 & X
    U2 $93, ZP_PTR      ; SHA (zp),Y crossing
    U3 $9E, $04F0       ; SHX abs,Y
    ldy #$05
    ldx #$20
    U3 $9C, $04F0       ; SHY abs,X
    tsx
    stx ACC
    lda #$07
    ldx #$05
    ldy #$10
    U3 $9B, $0350       ; TAS abs,Y (no crossing)
    ldx ACC
    txs
    rts

sweep_c:
    ; branches: not taken, taken, taken across a page
    ldx #3
@loop:
    dex
    bne @loop
    lda #0
    beq @fwd
    nop
@fwd:
    bcs @cs
    bcc @cs
@cs:
    bvs @vs
    bvc @vs
@vs:
    bmi @mi
    bpl @mi
@mi:
    ; a branch that crosses a page boundary
    jmp cross_setup
    ; JMP (indirect): pointer in RAM with the $xxFF quirk, and in ROM
ind_back:
    jmp (rom_ptr)
ind_rom:
    ; BRK returns two bytes after the opcode
    brk
    .byte $EA
    ; sprite DMA steals read cycles
    lda #$03
    sta $4014
    lda $0300
    ; a routine entered only through RTS
    lda #>(rts_only - 1)
    pha
    lda #<(rts_only - 1)
    pha
    rts

    .res $A0F8 - *, $EA
cross_setup:
    ldx #2
@back:
    dex
    bne @back2          ; crosses from $A0xx to $A1xx and back
    jmp (ZP_JMP_PTR)
@back2:
    jmp @back
ZP_JMP_PTR = $02FF

ind_target:
    jmp (rom_ptr2)      ; pointer in the same 4 KB slot
rom_ptr:
    .word ind_rom
rom_ptr2:
    .word ind_back

rts_only:
    inc $0400
    lda #$FF
    bit $0300
    rts

.res $F000 - *, $EA
nmi:
    pha
    inc NMIS
    lda $0300
    pla
    rti
irq:
    pha
    inc IRQS
    sta $4015           ; acknowledge the scripted IRQ
    pla
    rti
