# Read by CTest after the test programs of this folder have been listed: each
# listing leaves the names of its tests in <program>_TESTS.
foreach(program stress_limiter_tests stress_unload_tests)
    if(${program}_TESTS)
        set_tests_properties(${${program}_TESTS} PROPERTIES
            RESOURCE_LOCK tvh_stress_load TIMEOUT 1200)
    endif()
endforeach()

# The real DLL polls the thumb keys on every left-hand draw, and key state
# belongs to the whole desktop: a test that presses keys would move these hands.
if(stress_render_tests_TESTS)
    set_tests_properties(${stress_render_tests_TESTS} PROPERTIES RESOURCE_LOCK desktop_keyboard)
endif()
