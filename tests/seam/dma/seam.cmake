ferl_seam_test(dma_seam_tests
  REAL machine/clock.cpp machine/apu.cpp machine/apu_channels.cpp machine/controller.cpp
       machine/dma.cpp machine/audio_out.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dma_test.cpp)
