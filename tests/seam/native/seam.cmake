# Native execution proven against the interpreter: test programs are turned
# into generated modules by the test translator, and each module is linked
# into its own executable with the real clock, bus, CPU, interpreter and run
# loop, around scripted stand-ins of the PPU, APU, DMA and board.
if(EXISTS ${CMAKE_SOURCE_DIR}/machine/interp.cpp)

add_executable(ferl_translate ${CMAKE_SOURCE_DIR}/tests/translator/translate.cpp)
target_compile_options(ferl_translate PRIVATE ${FERL_WARNINGS})

# The real sources these tests keep (linked as the runtime builds them); the
# PPU, APU, DMA and board are the stand-ins of machine_fake.cpp.
set(FERL_NATIVE_SEAM_REAL
  machine/clock.cpp machine/bus.cpp machine/cpu.cpp machine/interp.cpp machine/poll_loop.cpp
  machine/trace.cpp machine/ring.cpp machine/crc32.cpp
  extensions/rom_override.cpp extensions/hooks.cpp
  platform/save_atomic.cpp platform/posix.cpp platform/file_io.cpp platform/run_inputs.cpp platform/run_outputs.cpp platform/stop_signals.cpp platform/file_out.cpp
  native/run.cpp native/ramview.cpp native/capture.cpp)

# ferl_native_seam(name test.cpp program [translator options...]): translate
# tests/asm/<program>.s's image and build the test against that module.
function(ferl_native_seam name test program)
  set(module ${CMAKE_BINARY_DIR}/native_modules/${name}_module.cpp)
  add_custom_command(
    OUTPUT ${module}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/native_modules
    COMMAND ferl_translate --rom ${FERL_ASM_OUT}/${program}.nes --out ${module} --name ${program} ${ARGN}
    DEPENDS ferl_translate ${FERL_ASM_OUT}/${program}.nes
    COMMENT "Translating test program ${program}")
  ferl_seam_test(${name} REAL ${FERL_NATIVE_SEAM_REAL}
    ${CMAKE_CURRENT_LIST_DIR}/machine_fake.cpp ${CMAKE_CURRENT_LIST_DIR}/${test} ${module})
  target_compile_definitions(${name} PRIVATE FERL_TESTPROG_DIR="${FERL_ASM_OUT}"
    FERL_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
  set_source_files_properties(${module} PROPERTIES COMPILE_OPTIONS "${FERL_TEST_MODULE_OPTIONS}")
  add_dependencies(${name} ferl_testprogs)
endfunction()

ferl_native_seam(native_sweep_tests sweep_test.cpp native_sweep)
ferl_native_seam(native_banks_tests banks_test.cpp native_banks
  --unit 00:0 --unit 01:1 --unit 02:2 --unit 03:3 --unit 04:4 --unit 05:5 --unit 06:6 --unit 07:7
  --unit 08:0 --unit 09:0 --unit 0A:1 --unit 0B:1
  --entry 08:8000 --entry 09:8005 --entry 0A:9000 --entry 0B:9005)
ferl_native_seam(native_ramview_tests ramview_test.cpp native_ramview --ramview 0300:1000:000F:0301)

# The capture log and the view list, with the module that names no program.
ferl_seam_test(native_capture_tests REAL ${FERL_NATIVE_SEAM_REAL}
  ${CMAKE_CURRENT_LIST_DIR}/machine_fake.cpp ${CMAKE_SOURCE_DIR}/native/generated/module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_test.cpp)
target_compile_definitions(native_capture_tests PRIVATE FERL_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")

endif()
