# libFLAC binding, FLAC reader and writer.
list(APPEND TQ_HDCD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/flac_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flac_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flac_writer.cpp
)
list(APPEND TQ_HDCD_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/flac_io_test.cpp
)
