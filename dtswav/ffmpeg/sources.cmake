list(APPEND TQ_DTSWAV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dts_frame_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_error.cpp)
