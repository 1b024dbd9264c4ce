# cmake -D PROGRAM=<test program> -D OUTPUT=<file> -D WORKING_DIRECTORY=<dir> -D TIMEOUT=<s> -P ListTests.cmake
# Runs after a test program is linked: writes the full names of its tests (Suite.Test, as
# --gtest_filter takes them, parameterised ones with their prefix and index), one a line, for the
# program's CTest file (cmake/TestPrograms.cmake) to read.
cmake_minimum_required(VERSION 3.25)

execute_process(
    COMMAND "${PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKING_DIRECTORY}"
    TIMEOUT ${TIMEOUT}
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# A parameterised test is followed by its parameter ("  # GetParam() = ..."), which may hold any
# character: drop those comments before the text is split into lines.
string(REGEX REPLACE " +#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(names "")
set(suite "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
        set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([A-Za-z0-9_/]+)$" AND NOT suite STREQUAL "")
        string(APPEND names "${suite}.${CMAKE_MATCH_1}\n")
    endif()
endforeach()
if(names STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} lists no tests:\n${listing}")
endif()

# Rewritten only when the list changed, so that a relink with the same tests touches nothing.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
    if(previous STREQUAL names)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${names}")
