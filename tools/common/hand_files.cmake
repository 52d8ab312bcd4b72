# The hand-file examination that tvh and the preview share (what a hand cache
# file holds and whether the DLL takes it, which hand it is, the warnings on
# it), with what it stands on: file reading, tvh's message texts, the geometry
# checks. tvh_hand_files(NAME) makes it as a static library, so that the fuzz
# tree can build it with its sanitizers.

set(TVH_HAND_FILES_DIR ${CMAKE_CURRENT_LIST_DIR}/hand_files)

function(tvh_hand_files name)
    set(sources cache_examine.cpp file_io.cpp hand_findings.cpp hand_geometry.cpp hand_report.cpp
        hand_side.cpp messages.cpp)
    list(TRANSFORM sources PREPEND ${TVH_HAND_FILES_DIR}/)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${TVH_HAND_FILES_DIR})
    target_link_libraries(${name} PUBLIC tvh_format)
endfunction()
