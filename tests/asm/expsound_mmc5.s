; The MMC5's sound written and read at varied times while the APU plays too:
; each round waits a delay that changes from round to round, then writes the
; pulses' registers, the raw PCM level and the enables, reads the length
; status, and every fourth round plays a table in PCM read mode (the zero byte
; at its end raises the PCM IRQ, which the handler acknowledges through $5010). The NMI
; handler writes pulse 2 and, now and then, the APU's pulse 1; rendering is
; off every fourth frame. The main loop waits for the NMI between rounds.
; Runs forever; $10 counts NMIs, $12 rounds, $13 PCM IRQs, $14 ORs the
; length status reads, $16 keeps the last.

.include "nes_macros.inc"

NMIS    = $10
ROUNDS  = $12
PCMIRQS = $13
STATUS  = $14
SEED    = $15
LAST    = $16

.segment "HEADER"
    .byte "NES", $1A, 2, 1, $50, $00, 0,0,0,0,0,0,0,0
.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .repeat 512, i
    .byte <i, <(i ^ $FF), $55, $AA, <(i * 3), $0F, $F0, <i
    .byte <($FF ^ i), <(i >> 1), $AA, $55, $33, $CC, <(i * 5), $81
    .endrepeat

.segment "CODE"
reset:
    power_up_init
    lda #$40
    sta $4017           ; no APU frame IRQ
    lda #3
    sta $5100           ; PRG in four 8 KB windows
    sta $5101           ; CHR in 1 KB pages
    lda #$44
    sta $5105
    ldx #0
:   txa
    sta $5120,x
    inx
    cpx #8
    bne :-
    wait_two_vblanks
    palette_from_index eor, $16
    lda #0
    sta NMIS
    sta ROUNDS
    sta PCMIRQS
    sta STATUS
    lda #$5B
    sta SEED
    lda #3
    sta $5015           ; both pulses on
    lda #$0F
    sta $4015           ; the APU's pulses, triangle and noise on
    lda #$8F            ; triangle: a steady tone under everything
    sta $4008
    lda #$70
    sta $400A
    lda #$08
    sta $400B
    lda #$36            ; noise: quiet, constant volume
    sta $400C
    lda #$0A
    sta $400E
    lda #$08
    sta $400F
    lda #$00
    sta $2005
    sta $2005
    lda #$1E
    sta $2001
    lda #$80
    sta $2000
    cli

main:
    inc ROUNDS
    jsr next_seed
    ; a delay of 5 * SEED cycles or so: the writes land anywhere
    tax
:   dex
    bne :-
    ; pulse 1: duty and volume (constant or decaying), period, restart
    lda SEED
    and #$DF
    ora #$20            ; halted length: stays on
    sta $5000
    lda ROUNDS
    asl a
    adc #$40
    sta $5002
    lda SEED
    and #$F8
    ora #$01
    sta $5003
    ; the raw PCM level, every round another
    lda SEED
    eor ROUNDS
    ora #$01
    sta $5011
    ; a second delay of another length
    jsr next_seed
    lsr a
    tay
:   dey
    bne :-
    ; the length status (catches the pulses up)
    lda $5015
    sta LAST
    ora STATUS
    sta STATUS
    ; every other round: pulse 2 off and on again (its length cleared)
    lda ROUNDS
    and #1
    bne :+
    lda #1
    sta $5015
    nop
    nop
    lda #3
    sta $5015
:
    ; every fourth round: the PCM table in read mode, its IRQ on
    lda ROUNDS
    and #3
    bne no_pcm
    jsr play_pcm
no_pcm:
    ; wait for the next NMI
    ldx NMIS
:   cpx NMIS
    beq :-
    jmp main

; SEED = the next value of a Galois LFSR (returned in A, never 0).
next_seed:
    lda SEED
    asl a
    bcc :+
    eor #$1D
:   sta SEED
    rts

pcm_table:
    .byte $80, $9C, $B8, $D0, $E4, $F4, $FC, $F4, $E4, $D0, $B8, $9C, $80, $64, $48, $30
    .byte $1C, $0C, $04, $0C, $1C, $30, $48, $64, $7F, $7E, $7F, $80, $81, $FF, $01, $00
PCM_LEN = * - pcm_table

nmi:
    pha
    txa
    pha
    inc NMIS
    ; rendering off every fourth frame
    lda NMIS
    and #3
    bne :+
    lda #$00
    beq :++
:   lda #$1E
:   sta $2001
    ; pulse 2: decaying envelope, a new period every frame, a restart every
    ; other frame
    lda NMIS
    and #$C0
    ora #$05
    sta $5004
    lda NMIS
    asl a
    asl a
    sta $5006
    lda NMIS
    and #1
    bne :+
    lda NMIS
    and #$F8
    sta $5007
:   ; every eighth frame: the APU's pulse 1 restarted
    lda NMIS
    and #7
    bne :+
    lda #$9A
    sta $4000
    lda NMIS
    sta $4002
    lda #$18
    sta $4003
:   pla
    tax
    pla
    rti


.segment "HIGH"
; The PCM table read in read mode with its IRQ on, from code above the
; window (every read in the window is a PCM byte: the last, a zero, raises
; the IRQ, and nothing read after it clears the flag before the handler
; acknowledges it).
play_pcm:
    lda #$81
    sta $5010
    ldx #0
:   lda pcm_table,x
    inx
    cpx #PCM_LEN
    bne :-
    lda #$00
    sta $5010
    rts

; Above the window too: its fetches would clear the flag.
irq:
    pha
    lda $5010           ; the PCM IRQ (acknowledged)
    bpl :+
    inc PCMIRQS
:   pla
    rti
