; An MMC5 board (32 KB PRG, 32 KB CHR ROM in 1 KB pages) that keeps its line
; detector and fetch mappings busy. Every frame the NMI picks one of eight
; set-ups: ExRAM extended attributes or ExRAM as a nametable with the split
; screen (left or right side, varying tile count, scroll and bank) or none,
; ExRAM as plain or read-only RAM under a nametable quadrant (read as zeros),
; 8x16 or 8x8 sprites, CHR pages of 1, 2, 4 or 8 KB, and nametable quadrants
; from both CIRAM pages, ExRAM and fill mode. The scanline IRQ starts at a
; compare line that moves frame by frame; its handler acknowledges it through
; $5204, switches background and sprite CHR pages, and sets the next compare
; line further down, so several IRQs come per frame; now and then it switches
; rendering off for a few cycles (the idle count leaves the frame) or disables
; the IRQ. The main loop reads $5204 (in-frame flag) and writes ExRAM, which
; in the nametable and attribute modes stores 0 outside the frame, and now and
; then reads the NMI vector (the board ends its frame there). Both sound
; pulses run all the while: the NMI and IRQ handlers change their periods
; mid-count, restart their lengths and switch them off and on, and the main
; loop reads their length status ($5015). Every other frame the NMI starts the
; CPU-cycle timer, whose IRQ comes some 8000-12000 cycles later, inside the
; frame; the IRQ handler acknowledges it through $5209. Runs forever; $10
; counts NMIs, $11 main-loop rounds, $12 sums status reads, $13/$17 count
; IRQs.


.include "mmc5_watch_body.inc"
