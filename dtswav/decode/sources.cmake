# Decoding to 24-bit PCM: the decoder around FFmpeg, the sample conversion,
# the WAVE writer and the FLAC writer around FFmpeg's FLAC encoder.
list(APPEND TQ_DTSWAV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dts_pcm_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flac_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcm24_conversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vorbis_comment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wav_output.cpp
)
