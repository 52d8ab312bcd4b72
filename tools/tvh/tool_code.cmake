# The code of tvh but its entry point, as a static library, so that the fuzz
# tree can build it with its sanitizers. tvh_tool_code(NAME HAND_FILES) makes
# it, on the hand-file examination of tools/common built as HAND_FILES.

set(TVH_TOOL_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/../common/hand_files.cmake)

function(tvh_tool_code name hand_files)
    tvh_hand_files(${hand_files})
    # Links to just the format libraries' headers. The cross compiler must never
    # see /usr/include itself: glibc's headers there break mingw.
    set(headers ${CMAKE_CURRENT_BINARY_DIR}/format_headers)
    file(MAKE_DIRECTORY ${headers})
    foreach(entry tiny_gltf.h tiny_obj_loader.h CLI nlohmann stb/stb_image.h
            stb/stb_image_resize.h stb/stb_image_write.h)
        get_filename_component(file ${entry} NAME)
        file(CREATE_LINK /usr/include/${entry} ${headers}/${file} SYMBOLIC)
    endforeach()
    set(sources format_libraries.cpp gltf_accessors.cpp gltf_animation.cpp
        gltf_export.cpp gltf_extensions.cpp gltf_import.cpp gltf_materials.cpp
        gltf_placement.cpp gltf_deform.cpp pack_report.cpp info_command.cpp json_nesting.cpp
        model_format.cpp obj_export.cpp obj_import.cpp pack_command.cpp polygon_split.cpp
        sample_hand.cpp sample_texture.cpp texture_io.cpp unpack_command.cpp)
    list(TRANSFORM sources PREPEND ${TVH_TOOL_SOURCE_DIR}/)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${TVH_TOOL_SOURCE_DIR})
    target_include_directories(${name} SYSTEM PUBLIC ${headers})
    # Images are decoded and encoded here, never inside tinygltf (the same in
    # every translation unit, since these change its class layout's initialisers).
    target_compile_definitions(${name} PUBLIC TINYGLTF_NO_STB_IMAGE TINYGLTF_NO_STB_IMAGE_WRITE)
    # OBJ numbers in double: a texture coordinate turned from v = 0 at the bottom
    # to the top (1 - v) and back comes out as it was.
    target_compile_definitions(${name} PUBLIC TINYOBJLOADER_USE_DOUBLE)
    target_link_libraries(${name} PUBLIC ${hand_files} tvh_format)
endfunction()
