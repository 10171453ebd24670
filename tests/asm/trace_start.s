; The first instructions after power-on, for the golden bus trace: immediate,
; absolute store and read-modify-write, an indexed read that crosses a page
; (dummy read of the unfixed address), a push, JSR and RTS, then a JMP loop.
.include "nes.inc"

.segment "CODE"

reset:                 ; $8000
    cpu_init
    lda #$5A
    sta $0300
    inc $0300          ; $0300 = $5B
    ldx #$08
    lda $02F8,x        ; reads $0200 (unfixed), then $0300
    pha
    jsr sub
loop:                  ; $8016
    jmp loop
sub:                   ; $8019
    rts

nmi:
irq:
    rti
