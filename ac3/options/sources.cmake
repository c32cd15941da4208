file(GLOB _stage_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
file(GLOB _stage_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/*.cpp)
list(APPEND TQ_AC3_SOURCES ${_stage_sources})
list(APPEND TQ_AC3_TEST_SOURCES ${_stage_tests})
