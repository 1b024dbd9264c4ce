# cmake -D SOURCE=<source tree> -D BINARY=<build folder> -P CheckMakefilesBuild.cmake
# The tree configured with CMake's default generator on this platform (Unix Makefiles) and one small
# shared library built with its unload check: the Makefiles generators make no folder for a
# command's outputs, which Ninja does, so a rule that leans on that fails here and not under Ninja.
cmake_minimum_required(VERSION 3.25)

execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Debug
            -DCORVANE_TESTS=OFF -DCORVANE_WERROR=ON
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "configuring ${SOURCE} with Unix Makefiles in ${BINARY} failed (${result})")
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target unloadable_triang32 -j 2
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "building unloadable_triang32 with Unix Makefiles in ${BINARY} failed (${result})")
endif()
