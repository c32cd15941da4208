# Until the PCM decoder lands, its entry point only says it is not built yet.
# The decoder's own folder replaces this one.
list(APPEND TQ_DTSWAV_SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcm_decode_placeholder.cpp)
