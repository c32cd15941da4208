list(APPEND TQ_DTSWAV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/staged_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/write_failure.cpp)
list(APPEND TQ_DTSWAV_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/staged_output_e2e_test.cpp)
