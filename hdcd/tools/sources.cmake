# Tools: --compare-pcm, --make-lle-test and --selftest.
list(APPEND TQ_HDCD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/compare_pcm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/make_lle_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/selftest.cpp
)
list(APPEND TQ_HDCD_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/selftest_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/compare_pcm_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/make_lle_test_test.cpp
)
