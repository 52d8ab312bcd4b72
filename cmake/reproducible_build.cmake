# The release tree: the same commit gives the same bytes wherever and whenever
# it is built. No build path reaches the objects (__FILE__, debug information):
# the sources are named /TovarraVRHands/src/..., the build tree
# /TovarraVRHands/build/... (absolute, so that debuggers take them as they are).
# The linker writes no time stamp into the PE headers.
# GCC tries the map given last first: the build tree lies inside the sources.
add_compile_options(
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=/TovarraVRHands/
    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=/TovarraVRHands/build/)
add_link_options(-Wl,--no-insert-timestamp)
