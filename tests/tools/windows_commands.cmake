# tvh.exe through its commands under Wine: the sample twice gives the same bytes
# (the second run replacing the first's files only with --force, the third
# making its folder), unpack then pack gives a hand
# file back unchanged, and bad input fails with nothing written. Names outside
# the ANSI code page (рука.obj, über.obj, häut.png), on the command line and
# inside OBJ and MTL files, find their files and name their companions right.
# Arguments: TVH (tvh.exe), RUN (runs a Windows program), WORK (a scratch folder).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/first" "${WORK}/second" "${WORK}/unicode")

function(run_tvh outcome)
    # Wine turns the arguments into UTF-16 by the Unix locale: UTF-8 here.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${RUN} ${TVH} ${ARGN}
        WORKING_DIRECTORY "${WORK}"
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(outcome STREQUAL "succeeds" AND NOT result EQUAL 0)
        message(FATAL_ERROR "tvh ${ARGN}: exit ${result}: ${err}")
    elseif(outcome STREQUAL "fails" AND result EQUAL 0)
        message(FATAL_ERROR "tvh ${ARGN}: succeeded on bad input")
    endif()
endfunction()

function(expect_same_file a b)
    file(SHA256 "${WORK}/${a}" hash_a)
    file(SHA256 "${WORK}/${b}" hash_b)
    if(NOT hash_a STREQUAL hash_b)
        message(FATAL_ERROR "${a} and ${b} differ")
    endif()
endfunction()

run_tvh(succeeds sample first)
run_tvh(fails sample first)
run_tvh(succeeds sample first --force)
run_tvh(succeeds sample second)
run_tvh(succeeds sample second/made/here)
expect_same_file(first/vesk_tl.tvh second/made/here/vesk_tl.tvh)
expect_same_file(first/vesk_tl.tvh second/vesk_tl.tvh)
expect_same_file(first/vesk_tr.tvh second/vesk_tr.tvh)

run_tvh(succeeds info first/vesk_tl.tvh)
foreach(format gltf glb obj)
    # --force: the .png of the one before is replaced.
    run_tvh(succeeds unpack first/vesk_tr.tvh -o first/right.${format} --force)
    run_tvh(succeeds pack first/right.${format} -o first/right_${format}.tvh)
    expect_same_file(first/vesk_tr.tvh first/right_${format}.tvh)
endforeach()

run_tvh(fails pack first/absent.gltf -o first/none.tvh)
run_tvh(fails pack first/right.gltf --texture first/right.mtl -o first/none.tvh)
file(GLOB left_behind "${WORK}/first/none.tvh*")
if(left_behind)
    message(FATAL_ERROR "a failed pack left ${left_behind}")
endif()

# Unicode names: the OBJ's own companions, an MTL and a texture named inside
# files, a glTF's image, and a texture on the command line.
run_tvh(succeeds unpack first/vesk_tr.tvh -o unicode/рука.obj)
foreach(companion рука.mtl рука.png)
    if(NOT EXISTS "${WORK}/unicode/${companion}")
        message(FATAL_ERROR "unpack did not write unicode/${companion}")
    endif()
endforeach()
run_tvh(succeeds pack unicode/рука.obj -o unicode/рука.tvh)
expect_same_file(first/vesk_tr.tvh unicode/рука.tvh)
file(READ "${WORK}/unicode/рука.obj" model)
string(REPLACE "mtllib рука.mtl" "mtllib über.mtl" model "${model}")
file(WRITE "${WORK}/unicode/über.obj" "${model}")
file(WRITE "${WORK}/unicode/über.mtl" "newmtl hand\nKd 1 1 1\nmap_Kd häut.png\n")
file(COPY_FILE "${WORK}/unicode/рука.png" "${WORK}/unicode/häut.png")
run_tvh(succeeds pack unicode/über.obj -o unicode/über.tvh)
expect_same_file(first/vesk_tr.tvh unicode/über.tvh)
run_tvh(succeeds pack unicode/рука.obj --texture unicode/häut.png -o unicode/häut.tvh)
expect_same_file(first/vesk_tr.tvh unicode/häut.tvh)
run_tvh(succeeds unpack first/vesk_tr.tvh -o unicode/hände.gltf)
run_tvh(succeeds pack unicode/hände.gltf -o unicode/hände.tvh)
expect_same_file(first/vesk_tr.tvh unicode/hände.tvh)
run_tvh(succeeds info unicode/hände.tvh)
