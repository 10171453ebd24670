ferl_seam_test(save_seam_tests
  ${CMAKE_SOURCE_DIR}/host/save.cpp
  ${CMAKE_SOURCE_DIR}/platform/save_atomic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/save_test.cpp)
