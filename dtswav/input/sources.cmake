list(APPEND TQ_DTSWAV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dts_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_loader.cpp)
list(APPEND TQ_DTSWAV_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/input_loader_test.cpp)
