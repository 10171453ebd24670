# The mod API and hook sites with generated code: the mod_calls test program
# translated with three declared hook sites and a RAM view, linked with the
# whole machine. Each test runs the same frames natively and on the
# interpreter alone and compares what they leave.
if(EXISTS ${CMAKE_SOURCE_DIR}/machine/interp.cpp)

set(FERL_MODS_MODULE ${CMAKE_BINARY_DIR}/native_modules/mods_native_module.cpp)
set(FERL_MODS_ENTRIES)
foreach(n RANGE 0 21)
  math(EXPR address "0xE000 + 3 * ${n}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" address ${address})
  list(APPEND FERL_MODS_ENTRIES --entry 06:${address})
endforeach()
add_custom_command(
  OUTPUT ${FERL_MODS_MODULE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/native_modules
  COMMAND ferl_translate --rom ${FERL_ASM_OUT}/mod_calls.nes --out ${FERL_MODS_MODULE} --name mod_calls
          ${FERL_MODS_ENTRIES} --ramview 0300:0000:0003
          --site frame:E039:3 --site -:E03C:3:DEADBEEF --site -:E03F:3
  DEPENDS ferl_translate ${FERL_ASM_OUT}/mod_calls.nes
  COMMENT "Translating test program mod_calls with hook sites")
add_executable(ferl_mods_native_tests ${CMAKE_CURRENT_LIST_DIR}/mods_native_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state_test.cpp ${FERL_MODS_MODULE})
target_compile_options(ferl_mods_native_tests PRIVATE ${FERL_WARNINGS})
set_source_files_properties(${FERL_MODS_MODULE} PROPERTIES
  COMPILE_OPTIONS "${FERL_TEST_MODULE_OPTIONS}")
target_include_directories(ferl_mods_native_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(ferl_mods_native_tests PRIVATE FERL_TESTPROG_DIR="${FERL_ASM_OUT}")
target_link_libraries(ferl_mods_native_tests PRIVATE ferl_core GTest::gtest GTest::gtest_main)
add_dependencies(ferl_mods_native_tests ferl_testprogs)
ferl_gtest(ferl_mods_native_tests)

endif()
