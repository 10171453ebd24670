; The MMC5 watch program (mmc5_watch.s) with the split screen of set-ups 3
; and 7 over ExRAM extended attributes: the split's tiles and the extended
; attributes of the tiles beside it in one line.

EX_SPLIT = 1
.include "mmc5_watch_body.inc"
