# Writes the supported-ROM signature table of the extras test builds from the
# wide_scene test program (run with cmake -P): the 8 bytes at PRG $7D9BB, the
# 8 at $7E9BB and the byte at $7E9C3, marked known.
# Variables: ROM OUT
function(prg_bytes offset count out)
  math(EXPR at "16 + ${offset}")
  file(READ ${ROM} hex OFFSET ${at} LIMIT ${count} HEX)
  string(LENGTH "${hex}" length)
  math(EXPR expected "${count} * 2")
  if(NOT length EQUAL expected)
    message(FATAL_ERROR "${ROM} is too short for the signature bytes")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " list "${hex}")
  string(REGEX REPLACE ", $" "" list "${list}")
  set(${out} "${list}" PARENT_SCOPE)
endfunction()
prg_bytes(514491 8 onpos)    # $7D9BB
prg_bytes(518587 8 spawn)    # $7E9BB
prg_bytes(518595 1 follow)   # $7E9C3
file(WRITE ${OUT}.tmp
  "// Generated from the wide_scene test program: its signature bytes.\n"
  "#include \"extensions/game/ferl_extras.h\"\n\n"
  "namespace ferl_game {\n\n"
  "const rom_signature supported_rom = {1, {${onpos}}, {${spawn}}, ${follow}};\n\n"
  "}  // namespace ferl_game\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
