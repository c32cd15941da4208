list(APPEND TQ_DTSWAV_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dts_carrier_fixture.cpp)
