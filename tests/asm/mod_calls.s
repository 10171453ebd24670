; Routines for isolated mod calls, reached through a jump table at $E000
; (entry n at $E000 + 3 * n) so that every board whose last 8 KB stays at
; $E000 runs them from the same bytes. The main program runs a copy of
; ram_code at $0300 over and over; the NMI handler counts frames at $20 and
; calls three table entries that tests declare as hook sites.
.include "nes.inc"

.segment "CODE"
; PRG offset 0: copied to $0300 at reset (a RAM view of the tests).
ram_code:
    inc $23
    rts
RAM_CODE_SIZE = * - ram_code
    .res $6000 - RAM_CODE_SIZE, $EA

table:
    jmp ram_write       ; 0  CPU RAM
    jmp cart_ram_write  ; 1  cartridge RAM
    jmp chr_ram_write   ; 2  CHR RAM through $2007
    jmp io_write        ; 3  PPU and APU registers
    jmp oam_dma         ; 4  $4014
    jmp bank_8000       ; 5  a bank switch at $8000
    jmp reg_6000        ; 6  $6000 (Sunsoft-1 CHR banks)
    jmp reg_7ffd        ; 7  $7FFD-$7FFF (NINA-001)
    jmp reg_7ef0        ; 8  $7EF0 (Taito X1-005)
    jmp eeprom_bits     ; 9  EEPROM clock and data lines at $800D
    jmp vrc7_regs       ; 10 VRC7 sound registers
    jmp pull_too_many   ; 11 returns through one byte too many
    jmp jam             ; 12 stops the CPU
    jmp forever         ; 13 never returns
    jmp set_regs        ; 14 A, X, Y and carry
    jmp ppu_ctrl        ; 15 one $2000 write
    jmp nop_first       ; 16 a two-cycle instruction first
    jmp code_patch      ; 17 rewrites the RAM code at $0300
    jmp copy_ram        ; 18 reads $0400 into $0401
    jmp frame_sub       ; 19 hook site: counts at $21
    jmp frame_sub2      ; 20 hook site: counts at $22
    jmp frame_sub3      ; 21 hook site: counts at $24

ram_write:
    lda #$55
    sta $0400
    inc $20
    ldx #$07
    stx $07FF
    rts

cart_ram_write:
    lda #$AA
    sta $6000
    sta $6123
    rts

chr_ram_write:
    lda #$00
    sta $2006
    lda #$10
    sta $2006
    lda #$99
    sta $2007
    sta $2007
    rts

io_write:
    lda #$1E
    sta $2001
    lda #$BF
    sta $4000
    lda #$FD
    sta $4002
    lda #$08
    sta $4003
    lda #$0F
    sta $4015
    lda #$40
    sta $4017
    rts

oam_dma:
    lda #$04
    sta $4014
    rts

bank_8000:
    lda #$01
    sta $8000
    rts

reg_6000:
    lda #$21
    sta $6000
    rts

reg_7ffd:
    lda #$01
    sta $7FFD
    lda #$01
    sta $7FFE
    rts

reg_7ef0:
    lda #$04
    sta $7EF0
    rts

eeprom_bits:
    ldx #$00
:   lda bits,x
    sta $800D
    inx
    cpx #8
    bne :-
    rts
bits:
    .byte $60, $40, $00, $20, $60, $20, $00, $40

vrc7_regs:
    lda #$10
    sta $9010
    lda #$80
    sta $9030
    lda #$30
    sta $9010
    lda #$1F
    sta $9030
    rts

pull_too_many:
    pla
    rts

jam:
    .byte $02

forever:
    jmp forever

set_regs:
    lda #$12
    ldx #$34
    ldy #$56
    sec
    rts

ppu_ctrl:
    lda #$00
    sta $2000
    rts

nop_first:
    nop
    nop
    rts

code_patch:
    lda #$EA
    sta $0301
    rts

copy_ram:
    lda $0400
    sta $0401
    rts

frame_sub:
    inc $21
    rts

frame_sub2:
    inc $22
    rts

frame_sub3:
    inc $24
    rts

reset:
    power_up_init
    ldx #RAM_CODE_SIZE - 1
:   lda ram_code,x
    sta $0300,x
    dex
    bpl :-
    lda #$80
    sta $2000
loop:
    jsr $0300
    jmp loop

nmi:
    inc $20
    jsr table + 3 * 19
    jsr table + 3 * 20
    jsr table + 3 * 21
    rti

irq:
    rti
