# WAVE/RF64 reader and writer.
list(APPEND TQ_HDCD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/wav_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wav_writer.cpp
)
list(APPEND TQ_HDCD_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/wav_reader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/wav_writer_test.cpp
)
