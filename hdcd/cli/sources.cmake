# Command line: usage text and the informational commands.
list(APPEND TQ_HDCD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/usage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/informational_commands.cpp
)
list(APPEND TQ_HDCD_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/informational_commands_test.cpp
)
