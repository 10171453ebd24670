; The Sunsoft 5B's sound written at varied times while the APU plays too:
; each round waits a delay that changes from round to round, then writes
; tone A (period, volume or the envelope), tone C, the noise period and the
; mixer (tones and noise on and off per channel), waits again, every other
; round restarts the envelope with a new period and shape for tone B, and
; every fourth round starts the FME-7's IRQ counter a little short of its
; end (the handler stops it). While the main loop waits for the NMI, the
; NMI handler writes tone B's period and tone C's volume. Runs forever; $10
; counts NMIs, $12 rounds, $13 IRQs, $14 envelope restarts.

.include "nes_macros.inc"
.include "expsound.inc"

RESTARTS = $14

.segment "HEADER"
    .byte "NES", $1A, 2, 1, $50, $40, 0,0,0,0,0,0,0,0   ; board 69
.segment "VECTORS"
    .word nmi, reset, irq
.segment "CHARS"
    chr_patterns

; Sound register `reg` := A.
.macro sound reg
    ldx #reg
    stx $C000
    sta $E000
.endmacro

.segment "CODE"
    last_bank_only
reset:
    power_up_init
    sta RESTARTS
    lda #$10            ; tone B follows the envelope
    sound 9
    lda #$38            ; tones on, noise off
    sound 7
    expsound_start
    cli

main:
    inc ROUNDS
    next_seed
    delay_a
    ; tone A: period, volume (the envelope when bit 4 is set)
    lda SEED
    sound 0
    lda ROUNDS
    and #$03
    sound 1
    lda SEED
    and #$1F
    sound 8
    ; tone C: period
    lda ROUNDS
    eor #$5A
    sound 4
    lda #$01
    sound 5
    ; the noise period and the mixer
    lda SEED
    lsr a
    sound 6
    lda ROUNDS
    eor SEED
    and #$3F
    sound 7
    next_seed
    lsr a
    delay_a
    ; every other round: the envelope restarted, a new period and shape
    lda ROUNDS
    and #1
    bne :+
    inc RESTARTS
    lda SEED
    and #$3F
    sound 11
    lda #0
    sound 12
    lda ROUNDS
    lsr a
    and #$0F
    sound 13
:   ; every fourth round: the IRQ counter a little short of its end
    lda ROUNDS
    and #3
    cmp #1
    bne :+
    sei
    ldx #14
    stx $8000
    lda SEED
    sta $A000
    inx
    stx $8000
    lda #0
    sta $A000
    lda #13
    sta $8000
    lda #$81
    sta $A000
    cli
:   wait_nmi
    jmp main

nmi:
    pha
    txa
    pha
    inc NMIS
    render_every_fourth
    ; while the main loop waits: tone B's period, tone C's volume
    lda WAITING
    beq :+
    lda NMIS
    sound 2
    lda #$02
    sound 3
    lda NMIS
    and #$0F
    sound 10
:   ; every eighth frame: the APU's pulse 1 restarted
    nmi_end_pulse1_restart

irq:
    pha
    lda #13
    sta $8000
    lda #0
    sta $A000           ; counter stopped, IRQ lowered
    inc IRQS
    pla
    rti
