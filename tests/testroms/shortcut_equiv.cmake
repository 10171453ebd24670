# The shortcuts against the reference ways on one public ROM (run with
# cmake -P): FerlRuntime runs the same frames twice, once as it always does
# and once with every shortcut off (CARVALLEX_NO_SHORTCUTS=1: the PPU's full
# dot path, the clock tick by tick, the APU's full steps, no PPU behind the
# clock, no delay-loop pass), writing per-frame hash lines. The two files must
# be byte-identical. Hash lines carry the bus trace's hash, and tracing keeps
# the PPU in step and the wait loops unpassed; so the same frames run twice
# more without it, and their final machine state and sound must be
# byte-identical too.
# Variables: RUNTIME ROM FRAMES OPTS (comma-separated) NAME (the test's own,
# so runs in parallel never share a file) WORK
string(REPLACE "," ";" OPTS "${OPTS}")
set(base ${NAME})
file(MAKE_DIRECTORY ${WORK})
set(fast_hash ${WORK}/${base}.shortcuts.hash.txt)
set(ref_hash ${WORK}/${base}.reference.hash.txt)
file(REMOVE ${fast_hash} ${ref_hash})

execute_process(COMMAND ${RUNTIME} ${ROM} --frames ${FRAMES} ${OPTS} --hash-out ${fast_hash}
                OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} -E env CARVALLEX_NO_SHORTCUTS=1
                        ${RUNTIME} ${ROM} --frames ${FRAMES} ${OPTS} --hash-out ${ref_hash}
                OUTPUT_QUIET ERROR_QUIET)
if(NOT EXISTS ${fast_hash} OR NOT EXISTS ${ref_hash})
  message(FATAL_ERROR "a run of ${ROM} wrote no hash file")
endif()
file(STRINGS ${fast_hash} fast_lines)
list(LENGTH fast_lines n_fast)
if(n_fast EQUAL 0)
  message(FATAL_ERROR "${fast_hash} is empty")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${fast_hash} ${ref_hash} RESULT_VARIABLE differ)
if(differ)
  file(STRINGS ${ref_hash} ref_lines)
  set(i 0)
  foreach(line ${fast_lines})
    list(GET ref_lines ${i} other)
    if(NOT line STREQUAL other)
      message(FATAL_ERROR "${base}: the run with every shortcut off differs at hash line ${i}:\n"
                          "  shortcuts: ${line}\n  reference: ${other}")
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
  message(FATAL_ERROR "${base}: the two runs wrote different numbers of hash lines")
endif()

math(EXPR last "${FRAMES} - 1")
foreach(way shortcuts reference)
  set(state_${way} ${WORK}/${base}.${way}.state)
  set(wav_${way} ${WORK}/${base}.${way}.wav)
  file(REMOVE ${state_${way}} ${wav_${way}})
endforeach()
execute_process(COMMAND ${RUNTIME} ${ROM} --frames ${FRAMES} ${OPTS} --state-frame ${last}
                        --state-out ${state_shortcuts} --wav-out ${wav_shortcuts}
                OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} -E env CARVALLEX_NO_SHORTCUTS=1
                        ${RUNTIME} ${ROM} --frames ${FRAMES} ${OPTS} --state-frame ${last}
                        --state-out ${state_reference} --wav-out ${wav_reference}
                OUTPUT_QUIET ERROR_QUIET)
foreach(kind state wav)
  if(NOT EXISTS ${${kind}_shortcuts} OR NOT EXISTS ${${kind}_reference})
    message(FATAL_ERROR "an untraced run of ${ROM} wrote no ${kind} file")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${${kind}_shortcuts} ${${kind}_reference}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${base}: untraced, the ${kind} after frame ${last} differs with every shortcut off")
  endif()
endforeach()
message("${base}: ${n_fast} frames, hash lines, final state and sound identical with every shortcut off")
