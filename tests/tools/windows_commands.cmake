# tvh.exe through its commands under Wine: the sample twice gives the same bytes
# (the second run replacing the first's files), unpack then pack gives a hand
# file back unchanged, and bad input fails with nothing written.
# Arguments: TVH (tvh.exe), RUN (runs a Windows program), WORK (a scratch folder).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/first" "${WORK}/second")

function(run_tvh outcome)
    execute_process(COMMAND ${RUN} ${TVH} ${ARGN}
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
run_tvh(succeeds sample first)
run_tvh(succeeds sample second)
expect_same_file(first/vesk_tl.tvh second/vesk_tl.tvh)
expect_same_file(first/vesk_tr.tvh second/vesk_tr.tvh)

run_tvh(succeeds info first/vesk_tl.tvh)
foreach(format gltf glb obj)
    run_tvh(succeeds unpack first/vesk_tr.tvh -o first/right.${format})
    run_tvh(succeeds pack first/right.${format} -o first/right_${format}.tvh)
    expect_same_file(first/vesk_tr.tvh first/right_${format}.tvh)
endforeach()

run_tvh(fails pack first/absent.gltf -o first/none.tvh)
run_tvh(fails pack first/right.gltf --texture first/right.mtl -o first/none.tvh)
file(GLOB left_behind "${WORK}/first/none.tvh*")
if(left_behind)
    message(FATAL_ERROR "a failed pack left ${left_behind}")
endif()
