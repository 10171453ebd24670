; The interpreter's instructions on CPU RAM and program ROM while the PPU runs
; behind the CPU, with every kind of cycle that ends a run of quick ones
; around them: PPU, APU and open-bus accesses, the frame interrupt (taken, and
; masked while SEI/PLP/RTI change the I flag), NMIs, OAM DMA, a looping
; DMC sample in some rounds (its DMA stalls the unstable stores), rendering
; on in odd rounds. The work covers every addressing mode with page
; crossings, read-modify-writes (official and not), the stack, JMP indirect,
; SHX/SHY/SHA, a routine in CPU RAM whose operand wraps from $07FF to $0000
; (run at $0801 on), and an instruction at $BFFE whose operand wraps from
; the end of the 16 KB bank to its first byte. Each frame's results are
; folded into a checksum. Runs forever; $10 counts NMIs, $11 frame IRQs,
; $12 rounds, $13-$14 the checksum.
.include "nes_macros.inc"

.segment "HEADER"
    .byte "NES", $1A, 1, 0, $01, $00, 0,0,0,0,0,0,0,0   ; 16 KB PRG, CHR RAM

NMIS   = $10
IRQS   = $11
ROUNDS = $12
SUM    = $13            ; two bytes
FLAG   = $15
PTR    = $20            ; two bytes
JVEC   = $22            ; two bytes
TMP    = $24
XSAVE  = $25
PTRS   = $28            ; four pointers into BUF
BUF    = $0300          ; 512 bytes of work RAM
OAM    = $0200

.segment "FIRST"
    .byte $02           ; high byte of the $BFFE instruction's operand

.segment "WRAP"
; At $C001: where the instruction at $BFFE goes on.
after_wrap:
    eor SUM
    sta SUM
    rts

.segment "CODE"
reset:
    power_up_init
    sta NMIS
    sta IRQS
    sta ROUNDS
    sta SUM
    sta SUM+1
    sta FLAG
    lda #$40
    sta $4017           ; no frame IRQ yet
    wait_two_vblanks
    ; the routine in CPU RAM: LDA $0234 at $07FE ($34 at $07FF, $02 at
    ; $0000), then RTS at $0001 (run as $0801)
    lda #$AD
    sta $07FE
    lda #$34
    sta $07FF
    lda #$02
    sta $00
    lda #$60
    sta $01
    lda #$5A            ; what the two wrapping loads read
    sta $0234
    lda #$A5
    sta $02C0
    lda #<work_b
    sta JVEC
    lda #>work_b
    sta JVEC+1
    lda #<(BUF+$80)
    sta PTR
    ldx #7
:   lda ptr_table,x
    sta PTRS,x
    dex
    bpl :-
    lda #>BUF
    sta PTR+1
    lda #$80            ; NMI on
    sta $2000
    cli

main:
    wait_nmi_flag FLAG
    inc ROUNDS
    lda ROUNDS          ; rendering in odd rounds
    and #1
    beq :+
    lda #$1E
:   sta $2001
    lda ROUNDS          ; the frame interrupt on for four rounds of eight
    and #3
    bne :++
    lda ROUNDS
    and #4
    beq :+
    lda #$40
:   eor #$40
    sta $4017           ; $00 (on) or $40 (off)
:
    lda ROUNDS          ; the DMC in rounds 4-5 of eight
    and #6
    cmp #4
    bne :+
    dmc_loop_fastest
    lda #$10
    bne :++
:   lda #0
:   sta $4015
    ldx #60             ; the work, over most of the frame
work_loop:
    jsr work
    dex
    bne work_loop
    jmp main

work:
    ; loads and ALU in every mode, page crossings included
    stx XSAVE
    txa
    ldy ROUNDS
    adc BUF,x
    sta BUF,y
    eor BUF+$F0,x
    sbc BUF+$F8,y
    sta $80,x
    lda (PTR),y
    ora $F0,x           ; zero page indexed, wrapping
    pha
    txa
    and #6
    tax
    pla
    adc (PTRS,x)
    ldx XSAVE
    and #$7F
    sta BUF+$100,x
    cmp BUF+$1F0,y
    bcc :+
    inc BUF+$180,x
:   asl BUF+$100,x
    rol BUF+$101,x
    lsr BUF+$10,x
    ror TMP
    dec BUF+$1FF
    .byte $C7, TMP      ; DCP zp
    .byte $F3, PTR      ; ISC (zp),y
    .byte $1F           ; SLO abs,x
    .word BUF+$40
    .byte $A7, TMP      ; LAX zp
    ldx XSAVE
    ; the stack and flags
    php
    pha
    sei
    inc SUM+1
    pla
    plp
    pha
    tya
    pha
    pla
    tay
    pla
    ; open bus and the APU status
    lda $5000
    eor SUM+1
    sta SUM+1
    lda $4000
    eor $4015
    adc SUM
    sta SUM
    ; unstable stores (a DMA stall changes their value)
    ldy #$E0
    .byte $9E           ; SHX abs,y
    .word BUF+$10
    .byte $9C           ; SHY abs,x
    .word BUF+$30
    .byte $93, PTRS     ; SHA (zp),y
    ; JMP indirect, and the two wrapping instructions
    jmp (JVEC)
work_b:
    jsr $07FE
    eor SUM+1
    sta SUM+1
    jsr $BFFE
    ; a branch back across a page, taken a few times
    ldy #3
    jmp cross

.segment "CROSS"
; At $D0F8: the branch at the end goes back to the page before.
cross:
    nop
    nop
    nop
    nop
    nop
    nop
    nop
    nop
    dey
    bne cross
    ldx XSAVE
    rts

.segment "CODE"
nmi:
    pha
    inc NMIS
    lda #0
    sta $2003
    lda #>OAM
    sta $4014
    lda #1
    sta FLAG
    pla
    rti

; At $C0AD: its low byte is LDA abs at $BFFE.
.segment "IRQ"
irq:
    pha
    lda $4015           ; acknowledges the frame interrupt
    inc IRQS
    pla
    rti

ptr_table:
    .word BUF, BUF+$1C0, BUF+$105, BUF+$70

.segment "VECTORS"
    .word nmi, reset, irq
