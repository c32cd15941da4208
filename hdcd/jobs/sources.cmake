# The jobs of a conversion: the HDCD pre-check, the decode and preserve jobs,
# and the FLAC scan.
list(APPEND TQ_HDCD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pcm_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcm_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/job_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/precheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_jobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preserve_job.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_flac.cpp
)
list(APPEND TQ_HDCD_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/hdcd_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/decode_jobs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/sigint_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/cut_input_test.cpp
)
