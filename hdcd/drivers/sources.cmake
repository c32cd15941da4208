# Drivers: the WAVE scan, the HDCD report and the cleanup of a failed output.
list(APPEND TQ_HDCD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/hdcd_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remove_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_wav.cpp
)
list(APPEND TQ_HDCD_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/scan_wav_test.cpp
)
