# The shortcuts against the reference ways on one public ROM (run with
# cmake -P). One reference run with every shortcut off
# (CARVALLEX_NO_SHORTCUTS=1: the PPU's full dot path, the clock tick by tick,
# the APU's full steps, no PPU behind the clock, no loop passed) writes the
# per-frame hash lines, the sound, and the machine state and memory after the
# last frame. Three runs as FerlRuntime always runs must match it byte for
# byte, each in a configuration that lets other shortcuts fire:
#   traced  the hash lines (they carry the bus trace's hash, and tracing keeps
#           the PPU in step and the CPU's quick cycles and loop passes off);
#   sound   the WAV, state and memory (the APU's quiet steps then make their
#           samples in batches);
#   silent  the state and memory (the PPU behind the clock, the quick cycles
#           and the loop passes all fire here).
# Neither tracing nor sound output changes the machine, so the one reference
# serves all three. Each run reports the shortcuts it took
# (CARVALLEX_SHORTCUT_STATS=1): the reference must have taken none, and each
# of the three some, or the comparison proves nothing.
# Variables: RUNTIME ROM FRAMES OPTS (comma-separated) NAME (the test's own,
# so runs in parallel never share a file; the ROM's name when not given) WORK
string(REPLACE "," ";" OPTS "${OPTS}")
if(NAME)
  set(base ${NAME})
else()
  get_filename_component(base ${ROM} NAME_WE)
endif()
file(MAKE_DIRECTORY ${WORK})
math(EXPR last "${FRAMES} - 1")

# Runs FerlRuntime with the shortcuts on or off (way: ref, traced, sound,
# silent) and the given outputs; `counts` receives the numbers of its
# shortcut line.
function(run_way way reference counts)
  set(env CARVALLEX_SHORTCUT_STATS=1)
  if(reference)
    list(APPEND env CARVALLEX_NO_SHORTCUTS=1)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env}
                          ${RUNTIME} ${ROM} --frames ${FRAMES} ${OPTS} ${ARGN}
                  OUTPUT_VARIABLE out ERROR_QUIET)
  if(NOT out MATCHES "\nshortcuts: ([^\n]*)")
    message(FATAL_ERROR "${base}: the ${way} run reported no shortcut line")
  endif()
  set(line "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "=[0-9]+" numbers "${line}")
  string(REPLACE "=" "" numbers "${numbers}")
  set(${counts} "${numbers}" PARENT_SCOPE)
  set(${counts}_line "${line}" PARENT_SCOPE)
endfunction()

# Whether any of the counts is above zero.
function(any_used counts result)
  set(used FALSE)
  foreach(n ${counts})
    if(n GREATER 0)
      set(used TRUE)
    endif()
  endforeach()
  set(${result} ${used} PARENT_SCOPE)
endfunction()

set(files)
foreach(way ref traced sound silent)
  foreach(kind hash wav state mem)
    set(${kind}_${way} ${WORK}/${base}.${way}.${kind})
    list(APPEND files ${${kind}_${way}})
  endforeach()
endforeach()
file(REMOVE ${files})

set(dumps --state-frame ${last} --mem-frame ${last})
run_way(reference TRUE ref_counts --hash-out ${hash_ref} --wav-out ${wav_ref} ${dumps}
        --state-out ${state_ref} --mem-out ${mem_ref})
any_used("${ref_counts}" used)
if(used)
  message(FATAL_ERROR "${base}: the reference run took shortcuts: ${ref_counts_line}")
endif()
run_way(traced FALSE traced_counts --hash-out ${hash_traced})
run_way(sound FALSE sound_counts --wav-out ${wav_sound} ${dumps} --state-out ${state_sound} --mem-out ${mem_sound})
run_way(silent FALSE silent_counts ${dumps} --state-out ${state_silent} --mem-out ${mem_silent})

foreach(file ${hash_ref} ${wav_ref} ${state_ref} ${mem_ref})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the reference run of ${ROM} wrote no ${file}")
  endif()
endforeach()
file(STRINGS ${hash_ref} ref_lines)
list(LENGTH ref_lines n_ref)
if(n_ref EQUAL 0)
  message(FATAL_ERROR "${hash_ref} is empty")
endif()

# way: the kinds of file it wrote.
set(kinds_traced hash)
set(kinds_sound wav state mem)
set(kinds_silent state mem)
foreach(way traced sound silent)
  any_used("${${way}_counts}" used)
  if(NOT used)
    message(FATAL_ERROR "${base}: the ${way} run took no shortcut, so it shows nothing: ${${way}_counts_line}")
  endif()
  foreach(kind ${kinds_${way}})
    if(NOT EXISTS ${${kind}_${way}})
      message(FATAL_ERROR "the ${way} run of ${ROM} wrote no ${kind} file")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${${kind}_${way}} ${${kind}_ref}
                    RESULT_VARIABLE differ)
    if(NOT differ)
      continue()
    endif()
    if(kind STREQUAL "hash")
      file(STRINGS ${hash_traced} lines)
      set(i 0)
      foreach(line ${lines})
        list(GET ref_lines ${i} other)
        if(NOT line STREQUAL other)
          message(FATAL_ERROR "${base}: the ${way} run differs from the reference at hash line ${i}:\n"
                              "  shortcuts: ${line}\n  reference: ${other}")
        endif()
        math(EXPR i "${i} + 1")
      endforeach()
      message(FATAL_ERROR "${base}: the ${way} run and the reference wrote different numbers of hash lines")
    endif()
    message(FATAL_ERROR "${base}: the ${way} run's ${kind} after frame ${last} differs from the reference "
                        "(shortcuts taken: ${${way}_counts_line})")
  endforeach()
endforeach()
message("${base}: ${n_ref} frames; hash lines (traced), sound (with sound), final state and memory (with sound, "
        "silent) identical with every shortcut off\n"
        "  traced: ${traced_counts_line}\n  sound: ${sound_counts_line}\n  silent: ${silent_counts_line}")
