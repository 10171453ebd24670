; The VRC6's sound written at varied times while the APU plays too: each
; round waits a delay that changes from round to round, then writes pulse 1
; and the sawtooth (rate, period, enable), waits again, restarts pulse 2
; every other round, sets the timers' frequency shift (x16, x256) or halts
; them for a while now and then, and every fourth round starts the IRQ
; counter in cycle mode, which fires a little later (the handler stops it).
; The NMI handler writes pulse 2. The main loop waits for the NMI between
; rounds. Runs forever; $10 counts NMIs, $12 rounds, $13 IRQs, $14 halts.

.include "nes_macros.inc"
.include "expsound.inc"

HALTS = $14

.segment "HEADER"
    .byte "NES", $1A, 2, 1, $80, $10, 0,0,0,0,0,0,0,0   ; board 24
.segment "VECTORS"
    .word nmi, reset, irq
.segment "CHARS"
    chr_patterns

.segment "CODE"
    last_bank_only
reset:
    power_up_init
    lda #0
    sta HALTS
    sta $9003           ; timers running, no shift
    expsound_start
    lda #$3F            ; pulse 2 heard from the start
    sta $A000
    lda #$80
    sta $A002
    cli

main:
    inc ROUNDS
    next_seed
    delay_a
    ; pulse 1: duty or digitized mode, volume, a period, enabled
    lda SEED
    sta $9000
    lda ROUNDS
    asl a
    adc #$20
    sta $9001
    lda SEED
    and #$03
    ora #$80
    sta $9002
    ; the sawtooth: rate, period, enabled (disabled now and then)
    lda SEED
    lsr a
    lsr a
    sta $B000
    lda ROUNDS
    eor #$A5
    sta $B001
    lda ROUNDS
    and #7
    bne :+
    lda #$01
    bne :++
:   lda #$81
:   sta $B002
    next_seed
    lsr a
    delay_a
    ; every other round: pulse 2 off and on (its sequence restarts)
    lda ROUNDS
    and #1
    bne :+
    lda #$00
    sta $A002
    nop
    lda #$81
    sta $A002
:   ; the frequency shift of the round: none, x16 or x256, and every
    ; sixteenth round the timers halted for a while
    lda ROUNDS
    and #$0F
    bne :+
    inc HALTS
    lda #1
    sta $9003
    lda SEED
    delay_a
:   lda ROUNDS
    lsr a
    lsr a
    and #$06
    cmp #$06
    bne :+
    lda #0
:   sta $9003
    ; every fourth round: the IRQ counter in cycle mode from a latch
    lda ROUNDS
    and #3
    cmp #1
    bne :+
    lda SEED
    ora #$80
    sta $F000
    lda #$06
    sta $F001
:   wait_nmi
    jmp main

nmi:
    pha
    txa
    pha
    inc NMIS
    render_every_fourth
    ; pulse 2: a new duty and volume and period every frame
    lda NMIS
    and #$7F
    sta $A000
    lda NMIS
    asl a
    asl a
    sta $A001
    ; every eighth frame: the APU's pulse 1 restarted
    nmi_end_pulse1_restart

irq:
    pha
    lda #0
    sta $F001           ; counter stopped
    sta $F002           ; acknowledged
    inc IRQS
    pla
    rti
