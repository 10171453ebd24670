ferl_seam_test(cpu_seam_tests
  ${CMAKE_SOURCE_DIR}/machine/cpu.cpp
  ${CMAKE_SOURCE_DIR}/machine/interp.cpp
  ${CMAKE_SOURCE_DIR}/machine/poll_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_test.cpp)
# The recording bus stand-in links its own cycle bracket and transfers.
target_compile_definitions(cpu_seam_tests PRIVATE FERL_BUS_STANDIN)
