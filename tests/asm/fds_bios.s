; Stand-in disk BIOS for the tests (the real one is the user's). A warm reset
; goes straight to the program; a cold boot waits for a disk, reads the disk
; info and file amount blocks and every file header, and loads the files
; whose ID is at most the boot ID to CPU memory or to the PPU. $E000 holds a
; routine that appends one file after the last file of the disk. $E003 loads
; the files of the side whose disk ID matches the ten bytes IDPTR points at
; ($FF matches anything): the check is the JSR at $E006 (the loading assist's
; anchor); with the wrong side in, it polls $4032 once a frame until the disk
; is changed, then checks again.

.include "nes_macros.inc"

PTR     = $F0           ; destination of the block being read
CNT     = $F2           ; bytes of the block body left
MODE    = $F4           ; 0 CPU memory, 1 PPU data, 2 discard
STAT    = $F5           ; last $4030 value
BOOTID  = $F6
FILES   = $F7
ERR     = $F8           ; blocks whose CRC check failed
TYPE    = $F9
IDPTR   = $FA           ; pointer to the ten expected disk-ID bytes
INFO    = $0200         ; disk-info block body (55 bytes)
HDR     = $0280         ; file header body (15 bytes)
WHDR    = $0240         ; header body of the file to write; its data follows
                        ; at the address the header names

.segment "CODE"
        jmp write_file          ; $E000
        jmp load_files          ; $E003
id_anchor:                      ; $E006: the disk-ID check
        jsr id_check
        rts

reset:
        cpu_init
        lda $0102
        cmp #$35
        bne cold
        lda $0103
        cmp #$AC
        beq warm
        cmp #$53
        bne cold
warm:   jmp ($DFFC)

cold:
        lda #0
        sta $2000
        sta $2001
        sta $0100
        sta $0101
        sta ERR
        lda #$83
        sta $4023
@disk:  lda $4032
        and #1
        bne @disk
        jsr motor_start
        jsr read_heads
        jsr load_all
        lda #$26                ; motor off
        sta $4025
        lda ERR
        bne halt
        lda #$35
        sta $0102
        lda #$AC
        sta $0103
        jmp ($DFFC)
halt:   jmp halt

; Every file whose ID is at most the boot ID, after the heads were read.
load_all:
@file:  lda FILES
        beq @done
        jsr read_header
        lda HDR+12
        sta CNT
        lda HDR+13
        sta CNT+1
        lda HDR+10
        sta PTR
        lda HDR+11
        sta PTR+1
        lda #2
        sta MODE
        lda BOOTID
        cmp HDR+1
        bcc @read               ; ID above the boot ID: skipped
        lda HDR+14
        bne @ppu
        lda #0
        sta MODE
        beq @read
@ppu:   lda $2002
        lda HDR+11
        sta $2006
        lda HDR+10
        sta $2006
        lda #1
        sta MODE
@read:  jsr read_block
        dec FILES
        jmp @file
@done:  rts

; Loads the files of the side whose ID matches; waits for the disk to be
; changed while the wrong side is in.
load_files:
@try:   lda $4032
        and #1
        bne @empty
        jsr id_anchor
        bcc @match
        lda #$26                ; motor off
        sta $4025
@wrong: jsr wait_frame
        lda $4032
        and #1
        beq @wrong
@empty: jsr wait_frame
        lda $4032
        and #1
        bne @empty
        jmp @try
@match: jsr load_all
        lda #$26
        sta $4025
        rts

; Motor on, heads read, and the disk-info bytes 15-24 compared with the
; expected ones: carry clear on a match.
id_check:
        jsr motor_start
        jsr read_heads
        ldy #0
@cmp:   lda (IDPTR),y
        cmp #$FF
        beq @same
        cmp INFO+14,y
        bne @differ
@same:  iny
        cpy #10
        bne @cmp
        clc
        rts
@differ:
        sec
        rts

wait_frame:
        bit $2002
        bpl wait_frame
        rts

; Motor on from a stop (the drive rewinds), then wait until it is ready.
motor_start:
        lda #$26
        sta $4025
        lda #$25
        sta $4025
@ready: lda $4032
        and #2
        bne @ready
        rts

; Disk info (boot ID) and file amount.
read_heads:
        lda #<INFO
        sta PTR
        lda #>INFO
        sta PTR+1
        lda #55
        sta CNT
        lda #0
        sta CNT+1
        sta MODE
        jsr read_block
        lda INFO+24
        sta BOOTID
        lda #<FILES
        sta PTR
        lda #0
        sta PTR+1
        sta CNT+1
        sta MODE
        lda #1
        sta CNT
        jmp read_block

read_header:
        lda #<HDR
        sta PTR
        lda #>HDR
        sta PTR+1
        lda #15
        sta CNT
        lda #0
        sta CNT+1
        sta MODE
        jmp read_block

; One block: start set after more than a byte time with start clear, the
; mark skipped, the type byte kept, CNT body bytes, then the CRC check.
read_block:
        lda #$25
        sta $4025
        ldx #40
@gap:   dex
        bne @gap
        lda #$65
        sta $4025
        jsr wait_byte           ; the gap-end mark
        jsr wait_byte
        sta TYPE
@loop:  lda CNT
        ora CNT+1
        beq @crc
        jsr wait_byte
        ldx MODE
        beq @cpu
        dex
        bne @next
        sta $2007
        jmp @next
@cpu:   ldy #0
        sta (PTR),y
        inc PTR
        bne @next
        inc PTR+1
@next:  lda CNT
        bne @low
        dec CNT+1
@low:   dec CNT
        jmp @loop
@crc:   jsr wait_byte           ; first CRC byte
        lda #$75
        sta $4025
        jsr wait_byte           ; second CRC byte: the check
        lda STAT
        and #$10
        beq @good
        inc ERR
@good:  lda #$25
        sta $4025
        rts

wait_byte:
        lda $4030
        sta STAT
        and #2
        beq wait_byte
        lda $4031
        rts

; Appends the file whose header body is at WHDR after the disk's last file.
write_file:
        jsr motor_start
        jsr read_heads
@skip:  lda FILES
        beq @end
        jsr read_header
        lda HDR+12
        sta CNT
        lda HDR+13
        sta CNT+1
        lda #2
        sta MODE
        jsr read_block
        dec FILES
        jmp @skip
@end:   ldx #40                 ; a byte time in read mode: CRC register clear
@w1:    dex
        bne @w1
        lda #$21                ; write mode, start clear: gap
        sta $4025
        ldy #10
@gap:   ldx #40
@w2:    dex
        bne @w2
        dey
        bne @gap
        ; the header block
        lda #3
        sta TYPE
        lda #<WHDR
        sta PTR
        lda #>WHDR
        sta PTR+1
        lda #15
        sta CNT
        lda #0
        sta CNT+1
        jsr write_block
        ; the data block
        lda #4
        sta TYPE
        lda WHDR+10
        sta PTR
        lda WHDR+11
        sta PTR+1
        lda WHDR+12
        sta CNT
        lda WHDR+13
        sta CNT+1
        jsr write_block
        lda #$26
        sta $4025
        rts

; Writes the mark, TYPE and CNT bytes from PTR, then the CRC, then gap.
write_block:
        lda #$80
        sta $4024
        lda #$61
        sta $4025
        jsr wait_taken          ; the mark
        lda TYPE
        sta $4024
        jsr wait_taken
@loop:  lda CNT
        ora CNT+1
        beq @crc
        ldy #0
        lda (PTR),y
        sta $4024
        jsr wait_taken
        inc PTR
        bne @dec
        inc PTR+1
@dec:   lda CNT
        bne @low
        dec CNT+1
@low:   dec CNT
        jmp @loop
@crc:   lda #$71
        sta $4025
        ldx #62                 ; two byte times: both CRC bytes
@w:     dex
        bne @w
        lda #$21
        sta $4025
        ldy #4
@gap:   ldx #40
@w2:    dex
        bne @w2
        dey
        bne @gap
        rts

wait_taken:
        lda $4030
        and #2
        beq wait_taken
        rts

nmi:
        bit $0100
        bpl @low
        bvs @v3
        jmp ($DFF8)
@v3:    jmp ($DFFA)
@low:   bvc @none
        jmp ($DFF6)
@none:  rti

irq:
        bit $0101
        bpl @bios
        bvc @bios
        jmp ($DFFE)
@bios:  pha
        lda $4030
        pla
        rti

.segment "VECTORS"
        .word nmi, reset, irq
