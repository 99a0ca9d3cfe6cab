# Every CTest test gets a time limit, so that a hang fails that test, by
# name, in minutes instead of after CTest's default of 1,500 s. Generous:
# several times a test's usual time on a busy machine and under the
# sanitizers. A test that needs more says so with TIMEOUT.
set(LOCATOR_TEST_TIMEOUT 300 CACHE STRING "Default time limit (s) of every test")

# locator_add_test(NAME <name> COMMAND <command...> [TIMEOUT <s>] [LABELS <labels...>]
#                  [SKIP_RETURN_CODE <code>] [ENVIRONMENT <vars...>])
# One CTest test with its time limit; every test is registered through this
# or locator_add_gtest.
function(locator_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT;SKIP_RETURN_CODE" "COMMAND;LABELS;ENVIRONMENT"
                          ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT ${LOCATOR_TEST_TIMEOUT})
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(DEFINED T_SKIP_RETURN_CODE)
        set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE ${T_SKIP_RETURN_CODE})
    endif()
    if(T_ENVIRONMENT)
        set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
endfunction()

# locator_add_gtest(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                   [TIMEOUT <s>])
# One GoogleTest executable, registered as one CTest test. Its main() is
# locator_gtest_main (tests/support): a skipped test fails the run unless
# LOCATOR_PARTIAL_TESTS=1.
function(locator_add_gtest)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} locator_gtest_main)
    locator_add_test(NAME ${T_NAME} COMMAND ${T_NAME} TIMEOUT ${T_TIMEOUT} LABELS ${T_LABELS})
endfunction()
