; A routine copied to RAM at $0300 and run there, with a compiled RAM view
; (its immediate operand at $0301 is live). The program patches the live byte
; (no effect on the view), patches a folded byte (the view is reset and then
; rejected: the routine runs interpreted), restores it (valid again), and
; finally lets the routine modify its own code while the view runs.
.include "nes.inc"

FLAG = $10

.segment "CODE"
.org $8000
reset:
    sei
    ldx #$FF
    txs
    ldx #0
@copy:
    lda rv_image,x
    sta $0300,x
    inx
    cpx #15
    bne @copy
    jsr $0300           ; view.valid, run
    inc $0301           ; live operand: nothing happens
    jsr $0300
    lda #$06
    sta $0304           ; folded byte changed: view.invalid
    jsr $0300           ; view.reject, interpreted
    lda #$04
    sta $0304           ; restored: the view may be valid again
    jsr $0300           ; view.valid
    lda #1
    sta FLAG
    jsr $0300           ; writes $0304 while the view runs: view.invalid, view.exit
    finish
nmi:
irq:
    rti

    .res $9000 - *, $EA
rv_image:               ; runs at $0300
    lda #$11            ; $0300 (operand $0301 live)
    sta $0400           ; $0302
    lda FLAG            ; $0305
    beq @done           ; $0307
    lda #$05            ; $0309
    sta $0304           ; $030B: rewrites the store's high byte
@done:
    rts                 ; $030E
