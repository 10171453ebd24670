; Bank switches made by the code that runs in the switched slot: after each
; write the next instruction must come from the new page. Writes at $8000 and
; up switch $8000-$8FFF (pages 8/9); a write to $5000 switches $9000-$9FFF
; (pages 10/11). Page 12 is never translated: code there runs interpreted.
.segment "HEADER"
    .byte "NES", $1A, 4, 1, $00, $00, 0,0,0,0,0,0,0,0
.segment "VECTORS"
    .word nmi, reset, irq

PTR = $10

.segment "CODE"
reset:
    sei
    ldx #$FF
    txs
    lda #8
    sta $8000           ; slot 0 -> page 8
    jsr $8000           ; switches itself to page 9 (absolute store)
    lda #8
    sta $8000
    jsr $8010           ; switches itself to page 9 (indexed store over $7FFF)
    lda #8
    sta $8000
    jsr $8020           ; switches itself to page 9 ((zp),Y store)
    lda #10
    sta $5000           ; slot 1 -> page 10
    jsr $9000           ; switches itself to page 11 by a $5000 write
    lda #12
    sta $8000           ; slot 0 -> page 12: never translated
    jsr $8000
    lda #$42
    sta $6000           ; cartridge RAM: no bank register
    lda $6000
    sta $0310
    lda #$A5
    sta $F0
done:
    jmp done
nmi:
irq:
    rti

; page 8 at $8000
.segment "BANK8"
.org $8000
    lda #$81            ; $8000
    lda #9              ; $8002
    sta $8000           ; $8004: switch to page 9; page 9 continues at $8007
    lda #$88            ; $8007 (page 8's own bytes, never run)
    sta $0300
    rts
    .res $8010 - *, $EA
    lda #9              ; $8010
    ldx #$10            ; $8012
    sta $7FF0,x         ; $8014: writes $8000 -> page 9 at $8017
    lda #$88
    sta $0301
    rts
    .res $8020 - *, $EA
    lda #$F0            ; $8020
    sta PTR
    lda #$7F
    sta PTR+1           ; pointer $7FF0
    ldy #$10
    lda #9
    sta (PTR),y         ; $802C: writes $8000 -> page 9 at $802E
    lda #$88
    sta $0302
    rts

; page 9 at $8000: the code that must run after each switch
.segment "BANK9"
.org $8000
    .res 5, $EA
    nop                 ; $8005 (entry)
    nop                 ; $8006
    lda #$99            ; $8007
    sta $0300
    rts
    .res $8017 - *, $EA
    lda #$99            ; $8017
    sta $0301
    rts
    .res $802E - *, $EA
    lda #$99            ; $802E
    sta $0302
    rts

; page 10 at $9000
.segment "BANK10"
.org $9000
    lda #11             ; $9000
    sta $5000           ; $9002: below $6000, still a bank register
    lda #$AA            ; $9005 (page 10's bytes, never run)
    sta $0303
    rts
; page 11 at $9000
.segment "BANK11"
.org $9000
    .res 5, $EA
    lda #$BB            ; $9005
    sta $0303
    rts
; page 12 at $8000: runs interpreted (no unit)
.segment "BANK12"
.org $8000
    lda #$CC
    sta $0304
    rts
