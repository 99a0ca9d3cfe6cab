# locator_add_gtest(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest executable, registered as one CTest test. Its main() is
# locator_gtest_main (tests/support): a skipped test fails the run unless
# LOCATOR_PARTIAL_TESTS=1.
function(locator_add_gtest)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} locator_gtest_main)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()
