# Small helpers that keep each folder's CMakeLists.txt to a few lines.

# add_module_library(<name> [SHARED] SOURCES <files...> [DEPS <libs...>])
# One static library per folder; its public headers sit at the top of the folder. SHARED is for the
# stand-ins of system and host libraries: one shared library, so that every module of a process
# (program, deliverables, plug-ins) links the same instance and sees the same windows and tables.
function(add_module_library name)
    cmake_parse_arguments(M "SHARED" "" "SOURCES;DEPS" ${ARGN})
    if(M_SHARED)
        add_library(${name} SHARED ${M_SOURCES})
        corvane_stand_in_library(${name})
    else()
        add_library(${name} STATIC ${M_SOURCES})
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads)
endfunction()

# corvane_stand_in_library(<target>)
# A stand-in of a system or host library stays in the process once loaded, as those do: a plug-in
# that brought it in (a Maya plug-in brings the Windows stand-in into the Maya host) and is then
# unloaded leaves it, with the windows, registry and tables it keeps for every module, in place.
function(corvane_stand_in_library target)
    target_link_options(${target} PRIVATE -Wl,-z,nodelete)
endfunction()

# add_module_tests(<library> <test sources...> [DEPS <extra libs...>])
# One GoogleTest executable per folder, registered with CTest by test or by shard (see
# cmake/TestPrograms.cmake). The shared test helpers (tools/testkit) are on every folder's test line.
function(add_module_tests name)
    if(NOT CORVANE_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
    add_executable(${name}_tests ${T_UNPARSED_ARGUMENTS})
    target_link_libraries(${name}_tests PRIVATE ${name} testkit ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name}_tests PRIVATE
        CORVANE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        CORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${name}_tests
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()

# label_module_tests(<library> LABEL <label> [RUN_SERIAL] FILES <test sources...> TESTS <Suite.Test...>)
# Gives tests of the folder's test program a CTest label of their own (on the entries of single
# tests, as CORVANE_TEST_SHARDS=0 makes them), and puts the program in the build target
# <label>_programs, so that a pass over the labelled tests builds their programs and no others.
# With RUN_SERIAL those entries also run alone, with no other test beside them (a test that loads
# the machine itself); a shard that holds them still runs beside others. FILES names the test
# sources ("*_test.cpp") that hold the labelled tests: with CORVANE_LABELLED_TESTS_ONLY the program
# is made of those and of its sources that are not tests, so that a build for the labelled tests
# alone (.ci/run's optimised one) compiles none of the others.
function(label_module_tests name)
    if(NOT CORVANE_TESTS)
        return()
    endif()
    cmake_parse_arguments(L "RUN_SERIAL" "LABEL" "FILES;TESTS" ${ARGN})
    if(NOT L_FILES)
        message(FATAL_ERROR "label_module_tests(${name}): FILES names no test source")
    endif()
    foreach(test IN LISTS L_TESTS)
        set_property(TARGET ${name}_tests APPEND PROPERTY CORVANE_TEST_LABELS "${test}=${L_LABEL}")
        if(L_RUN_SERIAL)
            set_property(TARGET ${name}_tests APPEND PROPERTY CORVANE_TEST_SERIAL "${test}")
        endif()
    endforeach()
    if(NOT TARGET ${L_LABEL}_programs)
        add_custom_target(${L_LABEL}_programs)
    endif()
    add_dependencies(${L_LABEL}_programs ${name}_tests)
    foreach(file IN LISTS L_FILES)
        get_filename_component(file "${file}" ABSOLUTE)
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "label_module_tests(${name}): no test source ${file}")
        endif()
        set_property(TARGET ${name}_tests APPEND PROPERTY CORVANE_LABELLED_SOURCES "${file}")
    endforeach()
    if(CORVANE_LABELLED_TESTS_ONLY)
        # From the program's sources as first given, so that every call's FILES stay.
        get_target_property(all ${name}_tests CORVANE_ALL_SOURCES)
        if(NOT all)
            get_target_property(all ${name}_tests SOURCES)
            set_property(TARGET ${name}_tests PROPERTY CORVANE_ALL_SOURCES "${all}")
        endif()
        get_target_property(labelled ${name}_tests CORVANE_LABELLED_SOURCES)
        set(kept "")
        foreach(source IN LISTS all)
            get_filename_component(path "${source}" ABSOLUTE)
            if(NOT path MATCHES "_test\\.cpp$" OR path IN_LIST labelled)
                list(APPEND kept "${source}")
            endif()
        endforeach()
        set_property(TARGET ${name}_tests PROPERTY SOURCES "${kept}")
    endif()
endfunction()

# add_module_test_program(<library> <program> <sources...> DEFINE <macro>)
# A helper program that the folder's tests start as a second process; the tests get its path as
# the compile definition <macro>.
function(add_module_test_program name program)
    if(NOT CORVANE_TESTS)
        return()
    endif()
    cmake_parse_arguments(P "" "DEFINE" "" ${ARGN})
    add_executable(${program} ${P_UNPARSED_ARGUMENTS})
    target_link_libraries(${program} PRIVATE ${name} testkit)
    add_dependencies(${name}_tests ${program})
    target_compile_definitions(${name}_tests PRIVATE ${P_DEFINE}="$<TARGET_FILE:${program}>")
endfunction()

# add_module_bench(<library> <bench sources...> [DEPS <extra libs...>])
# Benchmarks build with the tests and run once at a small size so that they cannot rot.
function(add_module_bench name)
    if(NOT CORVANE_TESTS OR NOT benchmark_FOUND)
        return()
    endif()
    cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
    add_executable(${name}_bench ${B_UNPARSED_ARGUMENTS})
    target_link_libraries(${name}_bench PRIVATE ${name} ${B_DEPS} benchmark::benchmark)
    add_bench_smoke(${name}_bench_smoke ${name}_bench --benchmark_min_time=0 --benchmark_filter=.)
endfunction()

# add_bench_smoke(<test name> <bench target> [arguments...] [LABELS <labels...>])
# One small run of a benchmark program as a test (CORVANE_BENCH_SMALL), in its binary folder, with a
# TMPDIR of its own that is removed afterwards (cmake/run-in-scratch.sh), so that the run leaves
# the caller's TMPDIR as it found it.
function(add_bench_smoke test target)
    cmake_parse_arguments(S "" "" "LABELS" ${ARGN})
    add_test(NAME ${test}
             COMMAND ${PROJECT_SOURCE_DIR}/cmake/run-in-scratch.sh $<TARGET_FILE:${target}> ${S_UNPARSED_ARGUMENTS}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${test} PROPERTIES TIMEOUT 300 ENVIRONMENT "CORVANE_BENCH_SMALL=1")
    if(S_LABELS)
        set_tests_properties(${test} PROPERTIES LABELS "${S_LABELS}")
    endif()
endfunction()

# add_deliverable(<name> [SUFFIX <ext>] MODULES <folder libs...> [SOURCES <entry files...>])
# A deliverable is one shared library that carries its own copy of every folder library it is
# built from, so no deliverable ever links against another. Platform and host stand-ins are shared
# libraries that the deliverable links dynamically (through the DEPS of its modules); naming one
# as a module would give the deliverable a copy of its own, so that is refused.
function(add_deliverable name)
    cmake_parse_arguments(D "" "SUFFIX" "MODULES;SOURCES" ${ARGN})
    foreach(lib IN LISTS D_MODULES)
        get_target_property(type ${lib} TYPE)
        if(NOT type STREQUAL "STATIC_LIBRARY")
            message(FATAL_ERROR "deliverable ${name}: ${lib} is a shared platform library, not a folder library; link it through DEPS")
        endif()
    endforeach()
    add_library(${name} SHARED ${D_SOURCES})
    # Every module is taken whole, also one that another module depends on (the shell on the
    # foundation): the override gives the link line's entry of each module that feature. List the
    # modules top layer first, so that each appears on the line once.
    target_link_libraries(${name} PRIVATE ${D_MODULES})
    foreach(module IN LISTS D_MODULES)
        set_property(TARGET ${name} PROPERTY LINK_LIBRARY_OVERRIDE_${module} WHOLE_ARCHIVE)
    endforeach()
    set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/deliverables
                                             CORVANE_DELIVERABLE ON)
    # A host unloads its plug-ins: no deliverable leaves the link able to stay loaded for good.
    corvane_unloadable_check(${name} check)
    if(check)
        add_custom_command(TARGET ${name} POST_BUILD ${check} VERBATIM)
    endif()
    # "deliverables" builds every deliverable and nothing else (CI's Release build).
    if(NOT TARGET deliverables)
        add_custom_target(deliverables)
    endif()
    add_dependencies(deliverables ${name})
    if(D_SUFFIX)
        set_target_properties(${name} PROPERTIES SUFFIX "${D_SUFFIX}")
    endif()
    # The viewer's format plug-ins go where an engine in deliverables/ looks for them.
    if(D_SUFFIX STREQUAL ".oxd")
        set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/deliverables/plugins)
    endif()
endfunction()

# add_fuzz_target(<name> <source> [SOURCES <more files...>] LIBS <libs...> [DEFINES <definitions...>]
#                 [INCLUDES <folders...>] [RESOURCES <script.rc>])
# A libFuzzer program (CORVANE_FUZZ=ON under clang); scripts/fuzz-*.sh build and run them by hand.
# Every fuzz target also gets a test in the ordinary build, clang_syntax_<name>: clang checks the
# target's own source with -fsyntax-only, with the include folders and definitions the target
# would build with, so that a change that breaks the fuzzing build is seen where CI runs.
function(add_fuzz_target name source)
    cmake_parse_arguments(F "" "RESOURCES" "SOURCES;LIBS;DEFINES;INCLUDES" ${ARGN})
    if(CORVANE_TESTS)
        corvane_clang_syntax_test(${name} ${source} LIBS ${F_LIBS} DEFINES ${F_DEFINES} INCLUDES ${F_INCLUDES})
    endif()
    if(NOT CORVANE_FUZZ)
        return()
    endif()
    add_executable(${name} ${source} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    if(F_DEFINES)
        target_compile_definitions(${name} PRIVATE ${F_DEFINES})
    endif()
    if(F_INCLUDES)
        target_include_directories(${name} PRIVATE ${F_INCLUDES})
    endif()
    if(F_RESOURCES)
        win32_add_resources(${name} ${F_RESOURCES})
    endif()
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# The clang the syntax checks run (scripts/debian-packages.txt installs it).
find_program(CORVANE_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)

# corvane_clang_syntax_test(<name> <source> [LIBS <libs...>] [DEFINES <definitions...>] [INCLUDES <dirs...>])
# The test clang_syntax_<name>: clang++ -fsyntax-only on the source, with the include folders and
# definitions of the libraries (their usage requirements, followed through what they link).
function(corvane_clang_syntax_test name source)
    cmake_parse_arguments(C "" "" "LIBS;DEFINES;INCLUDES" ${ARGN})
    get_filename_component(path ${source} ABSOLUTE)
    set(lines "-std=c++20\n-Wall\n-Wextra\n")
    foreach(dir IN LISTS C_INCLUDES)
        string(APPEND lines "-I${dir}\n")
    endforeach()
    # The system's own folders stay out: named with -I they come before clang's C++ headers, whose
    # #include_next then finds the wrong files.
    set(implicit "")
    foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
        string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" escaped "${dir}")
        list(APPEND implicit "^${escaped}/?$")
    endforeach()
    list(JOIN implicit "|" implicit)
    foreach(lib IN LISTS C_LIBS)
        set(inc "$<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>")
        if(implicit)
            set(inc "$<FILTER:${inc},EXCLUDE,${implicit}>")
        endif()
        set(def "$<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>")
        string(APPEND lines "$<$<BOOL:${inc}>:-I$<JOIN:$<REMOVE_DUPLICATES:${inc}>,\n-I>\n>")
        string(APPEND lines "$<$<BOOL:${def}>:-D$<JOIN:$<REMOVE_DUPLICATES:${def}>,\n-D>\n>")
    endforeach()
    foreach(def IN LISTS C_DEFINES)
        # A response file reads quotes and backslashes as its own: a definition's are escaped.
        string(REPLACE "\\" "\\\\" def "${def}")
        string(REPLACE "\"" "\\\"" def "${def}")
        string(APPEND lines "-D${def}\n")
    endforeach()
    string(APPEND lines "${path}\n")
    set(rsp ${CMAKE_BINARY_DIR}/clang-syntax/${name}.rsp)
    file(GENERATE OUTPUT ${rsp} CONTENT "${lines}")
    if(CORVANE_CLANGXX)
        add_test(NAME clang_syntax_${name} COMMAND ${CORVANE_CLANGXX} -fsyntax-only @${rsp})
    else()
        add_test(NAME clang_syntax_${name}
                 COMMAND ${CMAKE_COMMAND} -E echo "clang++ is missing: install scripts/debian-packages.txt")
        set_tests_properties(clang_syntax_${name} PROPERTIES WILL_FAIL TRUE)
    endif()
    set_tests_properties(clang_syntax_${name} PROPERTIES LABELS clang_syntax TIMEOUT 120)
endfunction()

# corvane_unloadable_check(<target> <out>): in <out>, the COMMAND that fails when the shared
# library carries a symbol that keeps it loaded after dlclose (cmake/CheckUnloadable.cmake); empty
# when readelf is missing.
function(corvane_unloadable_check target out)
    if(NOT CMAKE_READELF)
        message(WARNING "readelf was not found: ${target} is not checked for unique symbols")
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    set(${out} COMMAND ${CMAKE_COMMAND} -D READELF=${CMAKE_READELF} -D LIBRARY=$<TARGET_FILE:${target}>
                       -P ${CMAKE_SOURCE_DIR}/cmake/CheckUnloadable.cmake PARENT_SCOPE)
endfunction()

# corvane_check_unloadable_libraries(<folder>)
# Every other shared library and module of the folder and those below it (test modules, stand-ins,
# the viewer application's plug-ins) is checked as the deliverables are, by the target
# "unloadable" of the default build: a custom command may follow a link only in the folder that
# made the target.
# Each library's check is a target of its own, unloadable_<library>, which a build may ask for
# alone. The stamps' folder is made here: Ninja makes the folders of a command's outputs, the
# Makefiles generators do not.
function(corvane_check_unloadable_libraries folder)
    corvane_shared_libraries(${folder} libraries)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/unloadable)
    add_custom_target(unloadable ALL)
    foreach(target IN LISTS libraries)
        get_target_property(deliverable ${target} CORVANE_DELIVERABLE)
        if(deliverable)
            continue()
        endif()
        corvane_unloadable_check(${target} check)
        if(NOT check)
            return()
        endif()
        set(stamp ${CMAKE_BINARY_DIR}/unloadable/${target}.checked)
        add_custom_command(OUTPUT ${stamp}
            ${check}
            COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
            DEPENDS ${target} ${CMAKE_SOURCE_DIR}/cmake/CheckUnloadable.cmake
            COMMENT "Checking that ${target} can be unloaded"
            VERBATIM)
        add_custom_target(unloadable_${target} DEPENDS ${stamp})
        add_dependencies(unloadable unloadable_${target})
    endforeach()
endfunction()

# corvane_shared_libraries(<folder> <out>): the shared libraries and modules made in the folder
# and the folders below it.
function(corvane_shared_libraries folder out)
    corvane_targets_of_type(${folder} found SHARED_LIBRARY MODULE_LIBRARY)
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# corvane_targets_of_type(<folder> <out> <type>...): the targets of those types (EXECUTABLE,
# SHARED_LIBRARY, ...) made in the folder and the folders below it.
function(corvane_targets_of_type folder out)
    set(found "")
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type IN_LIST ARGN)
            list(APPEND found ${target})
        endif()
    endforeach()
    get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS folders)
        corvane_targets_of_type(${sub} below ${ARGN})
        list(APPEND found ${below})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()
