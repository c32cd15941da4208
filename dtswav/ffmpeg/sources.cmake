list(APPEND TQ_DTSWAV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dts_frame_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_error.cpp)
list(APPEND TQ_DTSWAV_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/dts_frame_parser_test.cpp)
