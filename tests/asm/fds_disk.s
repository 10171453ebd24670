; The files of the runtime tests' disk program, one record each:
;   name (8 bytes), file ID, load address (2), kind (0 CPU, 1 CHR), size (2),
;   then the file's bytes, assembled at their load address.
; The test builder (tests/unit/fds_images.h) picks files by name and lays them
; out on synthetic disk sides.

.segment "FILES"

.macro record name, id, address, kind, first, last
        .byte name
        .byte id
        .word address
        .byte kind
        .word last - first
.endmacro

; A marker in CPU RAM, then idle.
        record "PROGRAM ", 0, $6000, 0, program, program_end
        .org $6000
program:
        lda #$5A
        sta $0300
@idle:  jmp @idle
program_end:
        .reloc

; The save variant: the marker, the BIOS's write routine at $E000 (its
; parameters are the SAVEPARM file), then a second marker once it returned.
        record "SAVEPROG", 0, $6000, 0, save_program, save_program_end
        .org $6000
save_program:
        lda #$5A
        sta $0300
        jsr $E000
        lda #$A5
        sta $0301
@idle:  jmp @idle
save_program_end:
        .reloc

; A square wave at F = $400: the first half of the wave table high, the rest
; low, the modulator halted, direct gain $20.
        record "SOUND   ", 0, $6000, 0, sound, sound_end
        .org $6000
sound:
        lda #$80
        sta $4089               ; wave table writable
        ldx #0
@fill:  lda #$3F
        cpx #$20
        bcc @high
        lda #0
@high:  sta $4040,x
        inx
        cpx #$40
        bne @fill
        lda #$00
        sta $4089
        lda #$80
        sta $4087               ; modulator halted
        lda #$A0
        sta $4080               ; direct gain $20
        lda #$00
        sta $4082
        lda #$04
        sta $4083               ; frequency $400, wave running
@idle:  jmp @idle
sound_end:
        .reloc

; A prompt for another disk that asks the BIOS for no disk ID: it reads the
; drive status once a frame, and after each disk change counts the change
; in $0330 and spins the motor up from a stop (the drive rewinds).
        record "POLLER  ", 0, $6000, 0, poller, poller_end
        .org $6000
poller:
        lda #0
        sta $0330
@in:    jsr @status
        and #1
        beq @in                 ; a side in: keep waiting
@out:   jsr @status
        and #1
        bne @out                ; no side: wait for one
        inc $0330
        lda #$26
        sta $4025
        lda #$25
        sta $4025
@ready: lda $4032
        and #2
        bne @ready
        lda #$26                ; motor off again
        sta $4025
        jmp @in
@status:
        bit $2002               ; the next vertical blank, then one read
        bpl @status
        lda $4032
        rts
poller_end:
        .reloc

; Sixteen bytes of pattern table through $2006/$2007.
        record "TILES   ", 0, $0000, 1, tiles, tiles_end
tiles:
        .repeat 16, i
        .byte $11 + i
        .endrepeat
tiles_end:

; A file above the boot ID: the BIOS must not load it.
        record "HIGHID  ", 5, $0310, 0, high_id, high_id_end
high_id:
        .byte $77, $77, $77, $77
high_id_end:

; The write routine's parameters: the header body of the file to write
; (number 4, ID 9, "SAVEDATA", 16 bytes to $0250), then its data.
        record "SAVEPARM", 0, $0240, 0, save_parameters, save_parameters_end
save_parameters:
        .byte 4, 9, "SAVEDATA"
        .word $0250, 16
        .byte 0, 0
        .repeat 16, i
        .byte $C0 + i
        .endrepeat
save_parameters_end:

; The vectors: the three NMIs, reset and IRQ all start the program.
        record "VECTORS ", 0, $DFF6, 0, vectors, vectors_end
        .org $DFF6
vectors:
        .word $6000, $6000, $6000, $6000, $6000
vectors_end:
        .reloc
