# Command line: usage text, progress line, file-name endings and the informational commands.
list(APPEND TQ_HDCD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/informational_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_suffix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usage.cpp
)
list(APPEND TQ_HDCD_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/informational_commands_test.cpp
)
