ferl_seam_test(cpu_seam_tests
  ${CMAKE_SOURCE_DIR}/machine/cpu.cpp
  ${CMAKE_SOURCE_DIR}/machine/interp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_test.cpp)
