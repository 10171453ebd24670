ferl_seam_test(options_seam_tests
  REAL host/options.cpp host/numbered_path.cpp platform/posix.cpp platform/run_inputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp)
