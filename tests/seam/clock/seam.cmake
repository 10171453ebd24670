ferl_seam_test(clock_seam_tests
  REAL machine/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp)
