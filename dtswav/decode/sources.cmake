# Decoding to 24-bit PCM: the decoder around FFmpeg, the sample conversion,
# the WAVE writer and the FLAC writer around FFmpeg's FLAC encoder.
list(APPEND TQ_DTSWAV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dts_pcm_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flac_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcm24_conversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vorbis_comment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wav_output.cpp
)
list(APPEND TQ_DTSWAV_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/pcm24_conversion_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/flac_metadata_test.cpp
)
list(APPEND TQ_DTSWAV_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/decode_e2e_test.cpp)
