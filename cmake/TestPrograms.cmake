# How the GoogleTest programs are registered with CTest. Included after GoogleTest, it takes over
# gtest_discover_tests, so that every test program (add_module_tests and the folders' own) is
# registered the same way:
#
# - the program carries tools/testkit/test_state_guard.cpp, which puts back the environment, the
#   current folder and the file-creation mask after each test and each suite, and gives each test
#   a runtime folder of its own (XDG_RUNTIME_DIR), removed after it;
# - after each link, the program's test names are written to <program>.tests beside it;
# - CTest reads that list when it starts. By default it makes one entry per test, named as
#   --gtest_filter names it (Suite.Test), so that `ctest -R Suite.Test` runs that test alone.
#   With CORVANE_TEST_SHARDS set (and not 0), it makes instead one entry per shard of the program,
#   "<program>.shard<k>of<n>", each running the whole program with GTEST_TOTAL_SHARDS=<n> and
#   GTEST_SHARD_INDEX=<k - 1>: ./test.sh runs the tests that way, saving a process start (long under
#   the sanitizers) for all but one test of each shard. A program gets one shard for every
#   CORVANE_TESTS_PER_SHARD tests, so shards are about the same size; GoogleTest deals the tests out
#   in turn, so a suite of slow tests is spread over the shards. One shard is run by hand with
#       GTEST_TOTAL_SHARDS=<n> GTEST_SHARD_INDEX=<k - 1> <program>
#   CORVANE_TEST_SHARDS=whole gives each program one shard, which runs it whole: with GoogleTest's
#   GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=<n>, that shows whether a test depends on another's leftovers.
#
# gtest_discover_tests(<target> [EXTRA_ARGS <args...>] [WORKING_DIRECTORY <dir>]
#                      [TEST_PREFIX <text>] [TEST_SUFFIX <text>] [DISCOVERY_TIMEOUT <s>]
#                      [PROPERTIES <name> <value>...])
# PROPERTIES apply to every entry. TIMEOUT is a test's: a shard of s tests gets s / 8 times that,
# and at least that. A test named in the program's CORVANE_TEST_LABELS property ("Suite.Test=label"
# items, see label_module_tests) gets that label besides the LABELS given here, as an entry of its
# own.

set(CORVANE_TESTS_PER_SHARD 16 CACHE STRING "Tests of a program that one CTest shard runs")
set(CORVANE_TEST_STATE_GUARD ${CMAKE_CURRENT_LIST_DIR}/../tools/testkit/test_state_guard.cpp)
set(CORVANE_LIST_TESTS ${CMAKE_CURRENT_LIST_DIR}/ListTests.cmake)
set(CORVANE_CTEST_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/TestPrograms.ctest.in)

# A shard's output holds every test's lines: a failing shard shows it whole (up to 4 MB), and a
# longer one loses its middle, never the failures summed up at its end.
file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
    "set(CTEST_CUSTOM_MAXIMUM_FAILED_TEST_OUTPUT_SIZE 4194304)\n"
    "set(CTEST_CUSTOM_TEST_OUTPUT_TRUNCATION middle)\n")

function(gtest_discover_tests target)
    cmake_parse_arguments(PARSE_ARGV 1 T ""
        "WORKING_DIRECTORY;TEST_PREFIX;TEST_SUFFIX;DISCOVERY_TIMEOUT;TEST_LIST;DISCOVERY_MODE"
        "EXTRA_ARGS;PROPERTIES")
    if(T_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "gtest_discover_tests(${target}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT T_WORKING_DIRECTORY)
        set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    if(NOT T_DISCOVERY_TIMEOUT)
        set(T_DISCOVERY_TIMEOUT 60)
    endif()

    target_sources(${target} PRIVATE ${CORVANE_TEST_STATE_GUARD})

    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.tests)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D OUTPUT=${list_file}
                -D WORKING_DIRECTORY=${T_WORKING_DIRECTORY} -D TIMEOUT=${T_DISCOVERY_TIMEOUT}
                -P ${CORVANE_LIST_TESTS}
        BYPRODUCTS ${list_file}
        VERBATIM)

    # The properties as CTest script arguments, but for a test's TIMEOUT, which the shards scale, and
    # LABELS, to which single tests may add their own.
    set(properties "")
    set(timeout 0)
    set(labels "")
    set(key "")
    foreach(item IN LISTS T_PROPERTIES)
        if(key STREQUAL "")
            set(key "${item}")
            continue()
        endif()
        if(key STREQUAL "TIMEOUT")
            set(timeout ${item})
        elseif(key STREQUAL "LABELS")
            set(labels "${item}")
        else()
            string(APPEND properties " [==[${key}]==] [==[${item}]==]")
        endif()
        set(key "")
    endforeach()
    set(extra_args "")
    foreach(arg IN LISTS T_EXTRA_ARGS)
        string(APPEND extra_args " [==[${arg}]==]")
    endforeach()

    set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_ctest.cmake)
    configure_file(${CORVANE_CTEST_TEMPLATE} ${ctest_file}.in @ONLY)
    file(GENERATE OUTPUT ${ctest_file} INPUT ${ctest_file}.in)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
endfunction()
