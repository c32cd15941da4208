list(APPEND TQ_DTSWAV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dts_packets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/matroska_mux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/matroska_tags.cpp)
list(APPEND TQ_DTSWAV_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/matroska_mux_e2e_test.cpp)
