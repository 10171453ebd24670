# Public test ROMs run by the suite: "path:frames[:pass text]".
set(FERL_TESTROM_LIST
  instr_test-v5/rom_singles/01-basics.nes:600
)
