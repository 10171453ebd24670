# Native execution against the interpreter on one public ROM (run with
# cmake -P): the variant built with the ROM's translated module runs the same
# frames twice, natively and with --interp-only, writing per-frame hash lines
# (trace hash included). The two files must be byte-identical, and the native
# run must execute at least MIN_ROM_SHARE percent of the cycles spent in ROM
# code natively (RAM code has no view here and always runs interpreted).
# Tracing turns off the machine's fast paths (the PPU running behind the CPU,
# passed delay loops, inline ROM reads), so both are run again without it, as
# users run them: the frame logs of the last frames (memories, picture and
# cycle count) of all four runs must be byte-identical.
# Variables: VARIANT ROM FRAMES OPTS (comma-separated) WORK MIN_ROM_SHARE
string(REPLACE "," ";" OPTS "${OPTS}")
get_filename_component(base ${ROM} NAME_WE)
set(native_hash ${WORK}/${base}.native.hash.txt)
set(interp_hash ${WORK}/${base}.interp.hash.txt)
set(logs native interp native.fast interp.fast)
foreach(run ${logs})
  file(REMOVE ${WORK}/${base}.${run}.frames.bin)
endforeach()
file(REMOVE ${native_hash} ${interp_hash})
math(EXPR log_first "${FRAMES} - 120")
if(log_first LESS 0)
  set(log_first 0)
endif()
math(EXPR log_last "${FRAMES} - 1")
set(log_frames --frame-log-frames ${log_first}:${log_last})

execute_process(COMMAND ${VARIANT} ${ROM} --frames ${FRAMES} ${OPTS} --hash-out ${native_hash}
                        --frame-log ${WORK}/${base}.native.frames.bin ${log_frames}
                OUTPUT_VARIABLE native_out ERROR_VARIABLE native_err)
execute_process(COMMAND ${VARIANT} ${ROM} --frames ${FRAMES} ${OPTS} --interp-only --hash-out ${interp_hash}
                        --frame-log ${WORK}/${base}.interp.frames.bin ${log_frames}
                OUTPUT_VARIABLE interp_out ERROR_VARIABLE interp_err)
execute_process(COMMAND ${VARIANT} ${ROM} --frames ${FRAMES} ${OPTS}
                        --frame-log ${WORK}/${base}.native.fast.frames.bin ${log_frames}
                OUTPUT_VARIABLE native_fast_out ERROR_VARIABLE native_fast_err)
execute_process(COMMAND ${VARIANT} ${ROM} --frames ${FRAMES} ${OPTS} --interp-only
                        --frame-log ${WORK}/${base}.interp.fast.frames.bin ${log_frames}
                OUTPUT_VARIABLE interp_fast_out ERROR_VARIABLE interp_fast_err)

string(REGEX MATCH "mode=native frames=([0-9]+) cycles=([0-9]+) native_cycles=([0-9]+) \\(([0-9.]+)%\\)"
       summary "${native_out}")
if(NOT summary)
  message(FATAL_ERROR "no summary line from the native run of ${ROM}:\n${native_out}${native_err}")
endif()
set(frames_run ${CMAKE_MATCH_1})
set(cycles ${CMAKE_MATCH_2})
set(native ${CMAKE_MATCH_3})
set(share ${CMAKE_MATCH_4})
set(interp_rom 0)
if(native_out MATCHES "interpreted: ROM ([0-9]+)")
  set(interp_rom ${CMAKE_MATCH_1})
endif()

# Per mille of ROM-code cycles run natively (integer arithmetic: cycle counts
# stay far below 2^63 / 1000).
math(EXPR rom_cycles "${native} + ${interp_rom}")
if(rom_cycles EQUAL 0)
  message(FATAL_ERROR "no ROM code ran in ${ROM}")
endif()
math(EXPR rom_permille "${native} * 1000 / ${rom_cycles}")
math(EXPR rom_whole "${rom_permille} / 10")
math(EXPR rom_tenth "${rom_permille} % 10")
message("${base}: ${frames_run} frames, ${cycles} cycles, native ${native} (${share}% of all cycles, "
        "${rom_whole}.${rom_tenth}% of ROM-code cycles)")
string(REGEX MATCH "  interpreted:[^\n]*" detail "${native_out}")
if(detail)
  message("${detail}")
endif()

if(NOT EXISTS ${native_hash} OR NOT EXISTS ${interp_hash})
  message(FATAL_ERROR "a run of ${ROM} wrote no hash file")
endif()
file(STRINGS ${native_hash} native_lines)
file(STRINGS ${interp_hash} interp_lines)
list(LENGTH native_lines n_native)
list(LENGTH interp_lines n_interp)
if(NOT n_native EQUAL frames_run)
  message(FATAL_ERROR "${native_hash}: ${n_native} hash lines for ${frames_run} frames")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${native_hash} ${interp_hash} RESULT_VARIABLE differ)
if(differ)
  set(first "")
  math(EXPR last "${n_native} - 1")
  foreach(i RANGE ${last})
    list(GET native_lines ${i} a)
    if(i LESS n_interp)
      list(GET interp_lines ${i} b)
    else()
      set(b "(missing)")
    endif()
    if(NOT a STREQUAL b)
      set(first "first difference at line ${i}:\n  native: ${a}\n  interp: ${b}")
      break()
    endif()
  endforeach()
  message(FATAL_ERROR "native and interpreter-only hash lines of ${ROM} differ (${n_native} / ${n_interp} lines); "
          "${first}\nfiles: ${native_hash} ${interp_hash}")
endif()
message("${base}: ${n_native} hash lines byte-identical")

# The frame logs: traced and untraced, native and interpreted.
foreach(run ${logs})
  if(NOT EXISTS ${WORK}/${base}.${run}.frames.bin)
    message(FATAL_ERROR "the ${run} run of ${ROM} wrote no frame log:\n${native_fast_err}${interp_fast_err}")
  endif()
  file(SIZE ${WORK}/${base}.${run}.frames.bin log_size)
  if(log_size LESS 1000)
    message(FATAL_ERROR "the ${run} run of ${ROM} wrote a frame log of ${log_size} bytes")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${base}.native.frames.bin
                          ${WORK}/${base}.${run}.frames.bin RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "the frame logs of frames ${log_first}-${log_last} of ${ROM} differ between the traced "
            "native run and the ${run} run: ${WORK}/${base}.native.frames.bin ${WORK}/${base}.${run}.frames.bin")
  endif()
endforeach()
message("${base}: frame logs of frames ${log_first}-${log_last} identical with and without tracing")
if(NOT interp_out MATCHES "mode=interp-only frames=${frames_run} cycles=${cycles} native_cycles=0 ")
  message(FATAL_ERROR "the interpreter-only run of ${ROM} did not run the same frames and cycles:\n"
          "native: ${summary}\n${interp_out}${interp_err}")
endif()

math(EXPR min_permille "${MIN_ROM_SHARE} * 10")
if(rom_permille LESS min_permille)
  message(FATAL_ERROR "only ${rom_whole}.${rom_tenth}% of ROM-code cycles ran natively (at least ${MIN_ROM_SHARE}% expected)")
endif()
