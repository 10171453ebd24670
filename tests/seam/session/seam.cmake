ferl_seam_test(session_seam_tests
  REAL extensions/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp)
