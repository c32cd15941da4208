# HDCD core: packet receiver, decoder, scanner, summary and transfer tables.
list(APPEND TQ_HDCD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/hdcd_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hdcd_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hdcd_scanner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hdcd_summary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hdcd_tables.cpp
)
list(APPEND TQ_HDCD_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/hdcd_tables_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/hdcd_packet_model_test.cpp
)
