# The hand cache reader and writer as a static library of its own, so that the
# fuzz tree can build it with its sanitizers. tvh_hand_cache_code(NAME) makes it.

set(TVH_HANDS_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(tvh_hand_cache_code name)
    add_library(${name} STATIC ${TVH_HANDS_SOURCE_DIR}/hand_cache.cpp)
    target_include_directories(${name} PUBLIC ${TVH_HANDS_SOURCE_DIR}/..)
endfunction()
