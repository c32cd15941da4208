list(APPEND TQ_DTSWAV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/converter.cpp)
list(APPEND TQ_DTSWAV_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/command_line_e2e_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/tags_e2e_test.cpp)
