list(APPEND TQ_DTSWAV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/carrier_trim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raw_extraction.cpp)
list(APPEND TQ_DTSWAV_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/carrier_trim_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/raw_extraction_e2e_test.cpp)
