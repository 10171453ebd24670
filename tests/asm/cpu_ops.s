; Self-checking CPU program: arithmetic and flags, stack and JSR/RTS, the
; indirect and indexed modes, JMP ($xxFF) and the unofficial opcodes (written
; as raw bytes). Each check compares A with a constant worked out by hand.
;   $F1 first failing check (0 none), $F2 failures, $F3 checks run,
;   $F4 checks assembled, $F5/$F6 16-bit sum of the table at $0300,
;   $F7 the value the first failing check saw.
.include "nes.inc"

FIRST_FAIL = $F1
FAILS      = $F2
TEST_NO    = $F3
TOTAL      = $F4
SUM_LO     = $F5
SUM_HI     = $F6
FAIL_VALUE = $F7
TMP_A      = $E0
TMP_P      = $E1
TMP_S      = $E2
TABLE      = $0300
SCRATCH    = $0400

checks .set 0

; A must equal value.
.macro check_a value
    checks .set checks + 1
    inc TEST_NO
    cmp #value
    beq :+
    jsr fail
:
.endmacro

; P (as PHP pushes it: B and bit 5 set) must equal value.
.macro check_p value
    php
    pla
    check_a value
.endmacro

; A and then P.
.macro check_ap a_value, p_value
    php
    sta TMP_A
    pla
    sta TMP_P
    lda TMP_A
    check_a a_value
    lda TMP_P
    check_a p_value
.endmacro

.segment "CODE"

reset:
    cpu_init
    lda #$40
    sta $4017           ; no frame IRQ
    clear_zero_page

    ; Table: TABLE[i] = i xor $5A.
    ldx #0
:   txa
    eor #$5A
    sta TABLE,x
    inx
    bne :-
    lda #<TABLE
    sta $10
    lda #>TABLE
    sta $11
    lda #$F0            ; $12/$13 -> $02F0: ($12),Y with Y >= $10 crosses a page
    sta $12
    lda #$02
    sta $13
    lda #$77
    sta $14
    lda #$11            ; $20/$21 -> $0311
    sta $20
    lda #$03
    sta $21

    ; ---- add and subtract (no decimal mode) ----
    clc
    lda #$50
    adc #$50
    check_ap $A0, $F4   ; N V set
    sec
    lda #$50
    sbc #$F0
    check_ap $60, $34   ; borrow: C clear
    sed
    clc
    lda #$19
    adc #$01
    check_ap $1A, $3C   ; binary sum even with D set
    cld
    sec
    lda #$00
    sbc #$01
    check_ap $FF, $B4
    sec
    lda #$20
    .byte $EB, $01      ; SBC # (unofficial copy)
    check_ap $1F, $35

    ; ---- compares ----
    ; (V is only set by ADC/SBC/BIT/PLP/RTI/ARR: clear it before flag checks
    ; of operations that leave it alone)
    clv
    lda #$80
    cmp #$7F
    check_p $35
    ldx #$10
    cpx #$20
    check_p $B4
    ldy #$20
    cpy #$20
    check_p $37

    ; ---- shifts through the accumulator ----
    lda #$81
    asl a               ; $02 C=1
    rol a               ; $05 C=0
    ror a               ; $02 C=1
    lsr a               ; $01 C=0
    check_ap $01, $34

    ; ---- BIT ----
    lda #$C0
    sta $36
    lda #$3F
    clc
    bit $36
    check_p $F6

    ; ---- stack ----
    clv
    clc
    lda #$5A
    pha
    lda #$00
    pla
    check_ap $5A, $34
    lda #$FF
    pha
    plp                 ; every flag set
    php
    pla
    check_a $FF
    lda #$04
    pha
    plp                 ; back to I only

    ; ---- JSR / RTS ----
    jsr sub
after_jsr:
    lda TMP_S
    check_a $FD         ; S inside the subroutine
    lda SCRATCH
    check_a <(after_jsr - 1)
    lda SCRATCH+1
    check_a >(after_jsr - 1)
    tsx
    txa
    check_a $FF
    ; RTS to a pushed address (address - 1)
    lda #>(rts_target - 1)
    pha
    lda #<(rts_target - 1)
    pha
    rts
    jsr fail            ; not reached
rts_target:
    lda #$33
    check_a $33

    ; ---- indirect and indexed modes ----
    ldy #$05
    lda ($10),y
    check_a $5F         ; TABLE[5]
    ldy #$20
    lda ($12),y         ; $02F0 + $20 = $0310
    check_a $4A
    ldx #$08
    lda ($18,x)         ; pointer at $20 -> $0311
    check_a $4B
    ldx #$F9
    lda $1B,x           ; wraps to $14
    check_a $77
    ldx #$20
    lda TABLE-$10,x     ; $02F0 + $20 crosses into $0310
    check_a $4A
    ldy #$FF
    lda TABLE+1,y       ; $0400: low byte saved by the subroutine
    check_a <(after_jsr - 1)
    ldx #$F9
    ldy $1B,x
    tya
    check_a $77
    ldy #$02
    ldx $12,y           ; $14
    txa
    check_a $77

    ; 16-bit sum of the table through (zp),Y
    ldy #0
:   lda SUM_LO
    clc
    adc ($10),y
    sta SUM_LO
    lda SUM_HI
    adc #0
    sta SUM_HI
    iny
    bne :-
    lda SUM_LO
    check_a $80
    lda SUM_HI
    check_a $7F

    ; ---- JMP ($04FF): the pointer's high byte comes from $0400 ----
    lda #<jmp_ok
    sta $04FF
    lda #>jmp_ok
    sta $0400
    lda #$00
    sta $0500
    .byte $6C, $FF, $04 ; JMP ($04FF), written raw: the page wrap is the point
    jsr fail            ; not reached
jmp_ok:
    lda #$44
    check_a $44

    ; ---- read-modify-write on memory ----
    lda #$FE
    sta SCRATCH+$20
    ldx #$01
    inc SCRATCH+$1F,x
    inc SCRATCH+$1F,x   ; $FE -> $FF -> $00
    lda SCRATCH+$20
    check_a $00
    clv
    lda #$40
    sta $37
    asl $37
    asl $37             ; $00, C=1
    rol $37             ; $01, C = old bit 7 = 0
    check_p $34
    lda $37
    check_a $01

    ; ---- unofficial opcodes ----
    .byte $A7, $14      ; LAX $14
    check_a $77
    txa
    check_a $77
    lda #$F0
    ldx #$3C
    .byte $87, $30      ; SAX $30
    lda $30
    check_a $30
    clv
    lda #$06
    sta $31
    lda #$05
    .byte $C7, $31      ; DCP $31: $05, equal
    check_p $37
    lda $31
    check_a $05
    lda #$FF
    sta SCRATCH+$30
    lda #$05
    sec
    .byte $EF, <(SCRATCH+$30), >(SCRATCH+$30)   ; ISC abs: $00, A = 5 - 0
    check_ap $05, $35
    lda SCRATCH+$30
    check_a $00
    clv
    lda #$81
    sta $32
    lda #$02
    .byte $07, $32      ; SLO $32
    check_ap $02, $35
    lda #$80
    sta $33
    sec
    lda #$FF
    .byte $27, $33      ; RLA $33
    check_ap $01, $35
    lda #$03
    sta $34
    lda #$FF
    .byte $47, $34      ; SRE $34
    check_ap $FE, $B5
    lda #$03
    sta $35
    clc
    lda #$10
    .byte $67, $35      ; RRA $35: $01, A = $10 + $01 + carry 1
    check_ap $12, $34
    lda $35
    check_a $01
    clv
    lda #$F0
    .byte $0B, $80      ; ANC #$80
    check_ap $80, $B5
    lda #$FF
    .byte $4B, $03      ; ALR #$03
    check_ap $01, $35
    sec
    lda #$FF
    .byte $6B, $FF      ; ARR #$FF
    check_ap $FF, $B5
    clc
    lda #$80
    .byte $6B, $FF      ; ARR: $40, C from bit 6, V = bit 6 xor bit 5
    check_ap $40, $75
    clv
    lda #$F0
    ldx #$3C
    .byte $CB, $10      ; SBX #$10: X = ($F0 & $3C) - $10
    check_p $35
    txa
    check_a $20
    ldx #$0F
    .byte $AB, $5A      ; LXA #$5A
    check_a $5A
    txa
    check_a $5A
    lda #$3C
    sta SCRATCH+$41
    ldx #$F3
    txs
    ldy #$01
    .byte $BB, <(SCRATCH+$40), >(SCRATCH+$40)  ; LAS abs,Y: A = X = S = $3C & $F3
    sta TMP_A
    tsx
    stx TMP_S
    ldx #$FF
    txs
    lda TMP_A
    check_a $30
    lda TMP_S
    check_a $30
    ; NOPs of every size change nothing
    lda #$42
    ldx #$20
    .byte $04, $10, $14, $10, $0C, $00, $03, $1C, $F0, $02, $80, $FF, $1A, $DA
    check_a $42
    ; unofficial read-modify-writes through (zp,X) and (zp),Y
    lda #$20
    sta TABLE+$11
    ldx #$08
    lda #$00
    .byte $03, $18      ; SLO ($18,X): $0311 = $40, A = $40
    check_a $40
    ldy #$20
    lda #$FF
    .byte $D3, $12      ; DCP ($12),Y: $0310 = $4A - 1
    lda TABLE+$10
    check_a $49

    ; ---- branches forwards and backwards across a page ----
    ldx #3
    jmp far_loop
.res 200, $EA
far_loop:
    dex
    bne far_loop
    txa
    check_a $00

    lda #checks
    sta TOTAL
    finish

sub:
    tsx
    stx TMP_S
    lda $0101,x
    sta SCRATCH
    lda $0102,x
    sta SCRATCH+1
    rts

fail:
    ldx FIRST_FAIL
    bne :+
    sta FAIL_VALUE
    ldx TEST_NO
    stx FIRST_FAIL
:   inc FAILS
    rts

nmi:
irq:
    rti
