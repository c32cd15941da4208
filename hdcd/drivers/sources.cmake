# Drivers: the WAVE scan and the HDCD report.
list(APPEND TQ_HDCD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/hdcd_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_wav.cpp
)
list(APPEND TQ_HDCD_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/scan_wav_test.cpp
)
