# Test support only: the independent frame reader and reference synthesis
# that tests use to look inside the encoder's frames.
list(APPEND TQ_AC3_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/a52_bit_allocation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac3_frame_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac3_synthesis.cpp)
