# The conversion command line: options, tags, EAC temporary output, Ctrl+C and the run of a conversion.
list(APPEND TQ_HDCD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cancel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tag_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversion_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eac_temp_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversion.cpp
)
list(APPEND TQ_HDCD_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/eac_temp_path_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/tag_set_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/conversion_cli_test.cpp
)
