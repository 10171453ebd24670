; The Namco 163's sound written and read at varied times while the APU plays
; too. A 32-sample wave sits at the start of the internal RAM, channels 0-5
; play it at volume 5 whenever they are on. Each round waits a delay that
; changes from round to round, then rewrites channel 7 through the
; auto-incrementing port (frequency, phase, wave offset, volume and the
; number of channels, 1 to 8, with the volume 0 now and then); every eighth
; round it leaves only channels 6 and 7 on, both at volume 0 (the channel
; whose turn it is may still be one of the others). Then it waits again,
; rewrites one byte of the wave, reads two phase bytes back (the updates
; move them), turns the sound off for a while every fourth round, and every
; fourth round starts the IRQ counter a little short of its end (the
; handler stops it). While the main loop waits for the NMI, the NMI handler
; rewrites channel 6 through the port. Runs forever; $10 counts NMIs, $12
; rounds, $13 IRQs, $14 rounds with the sound off, $18 sums the bytes read
; back.

.include "nes_macros.inc"
.include "expsound.inc"

OFFS = $14
SUM  = $18

.segment "HEADER"
    .byte "NES", $1A, 2, 1, $30, $10, 0,0,0,0,0,0,0,0   ; board 19
.segment "VECTORS"
    .word nmi, reset, irq
.segment "CHARS"
    chr_patterns

.segment "CODE"
    last_bank_only
reset:
    power_up_init
    ; nametables from the console's RAM (horizontal arrangement), PRG bank
    ; 0 at $8000 with the sound on
    lda #$E0
    sta $C000
    sta $C800
    lda #$E1
    sta $D000
    sta $D800
    lda #$00
    sta $E000
    sta OFFS
    sta SUM
    ; the wave: RAM $00-$0F, then channels 6 and 7 audible
    lda #$80
    sta $F800
    ldx #0
:   lda wave,x
    sta $4800
    inx
    cpx #16
    bne :-
    lda #$C0
    sta $F800
    ldy #6
:   ldx #0
:   lda channel_low,x
    sta $4800
    inx
    cpx #8
    bne :-
    dey
    bne :--
    ldx #0
:   lda channels,x
    sta $4800
    inx
    cpx #16
    bne :-
    expsound_start
    cli

main:
    inc ROUNDS
    next_seed
    delay_a
    ; channel 7: frequency, phase, 32 samples, wave offset, volume and count
    lda #$F8
    sta $F800
    lda SEED
    sta $4800           ; frequency, low
    lda ROUNDS
    sta $4800           ; phase, low
    lda SEED
    and #$07
    sta $4800           ; frequency, middle
    lda #0
    sta $4800           ; phase, middle
    lda #$E0
    sta $4800           ; length 32, frequency high 0
    lda ROUNDS
    and #$1F
    sta $4800           ; phase, high
    lda SEED
    and #$10
    sta $4800           ; wave offset 0 or 16
    lda SEED
    eor ROUNDS
    and #$7B
    sta $4800           ; channels and volume
    ; every eighth round: channels 6 and 7 silent, the other six off
    ; (the channel whose turn it is may still be one of them)
    lda ROUNDS
    and #7
    cmp #5
    bne :+
    lda #$F7
    sta $F800
    lda #$00
    sta $4800
    lda #$FF
    sta $F800
    lda #$10
    sta $4800
:   next_seed
    lsr a
    delay_a
    ; one wave byte rewritten
    lda SEED
    and #$0F
    ora #$80
    sta $F800
    lda SEED
    eor ROUNDS
    sta $4800
    ; channel 7's phase read back (low and middle)
    lda #$F9
    sta $F800
    lda $4800
    clc
    adc SUM
    sta SUM
    lda #$FB
    sta $F800
    lda $4800
    clc
    adc SUM
    sta SUM
    ; every fourth round: the sound off for a while
    lda ROUNDS
    and #3
    bne :+
    inc OFFS
    lda #$40
    sta $E000
    lda SEED
    delay_a
    lda #$00
    sta $E000
:   ; every fourth round: the IRQ counter a little short of its end
    lda ROUNDS
    and #3
    cmp #2
    bne :+
    lda SEED
    and #$7F
    sta $5000
    lda #$FF
    sta $5800
:   wait_nmi
    jmp main

wave:
    .byte $98, $BA, $DC, $FE, $FF, $EF, $CD, $AB, $67, $45, $23, $01, $00, $10, $32, $54
channel_low:
    .byte $30, $00, $02, $00, $E0, $00, $00, $05   ; channels 0-5
channels:
    .byte $40, $00, $03, $00, $E0, $00, $00, $08   ; channel 6
    .byte $80, $00, $01, $00, $E0, $00, $00, $1A   ; channel 7: two channels on

nmi:
    pha
    txa
    pha
    inc NMIS
    render_every_fourth
    ; while the main loop waits: channel 6's frequency and volume
    lda WAITING
    beq :+
    lda #$F0
    sta $F800
    lda NMIS
    sta $4800
    lda #0
    sta $4800
    lda NMIS
    lsr a
    lsr a
    and #$03
    sta $4800
    lda #$F7
    sta $F800
    lda NMIS
    and #$0F
    sta $4800
:   ; every eighth frame: the APU's pulse 1 restarted
    nmi_end_pulse1_restart

irq:
    pha
    lda #0
    sta $5800           ; counter stopped, IRQ lowered
    inc IRQS
    pla
    rti
