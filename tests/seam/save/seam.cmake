ferl_seam_test(save_seam_tests
  REAL host/save.cpp platform/save_atomic.cpp platform/file_io.cpp platform/run_inputs.cpp platform/run_outputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/save_test.cpp)
