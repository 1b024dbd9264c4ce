# add_plugin_bench(<target> <sources...> [LIBS <libs...>] [PLUGINS <deliverables...>] [ASSIMP] [MAIN])
# A format plug-in's benchmark program, built with the tests and run once at the small size by the
# test <target>_smoke so that it cannot rot. It sees the shared benchmark headers and its folder's
# headers and carries the engine's resources. PLUGINS names the deliverables its engine loads: each
# is built first and its file given to the code as <NAME>_PLUGIN. ASSIMP links Assimp where it was
# found (CORVANE_HAVE_ASSIMP). MAIN: a program with a main of its own, without Google Benchmark.
include_guard(GLOBAL)

function(add_plugin_bench target)
    cmake_parse_arguments(B "ASSIMP;MAIN" "" "LIBS;PLUGINS" ${ARGN})
    if(NOT CORVANE_TESTS OR NOT TARGET ox_shell OR (NOT B_MAIN AND NOT benchmark_FOUND))
        return()
    endif()
    add_executable(${target} ${B_UNPARSED_ARGUMENTS})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/plugins/common ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE ${B_LIBS})
    set(arguments)
    if(NOT B_MAIN)
        target_link_libraries(${target} PRIVATE benchmark::benchmark)
        set(arguments --benchmark_min_time=0 --benchmark_filter=.)
    endif()
    win32_add_resources(${target} ${CMAKE_SOURCE_DIR}/viewer/shell/res/engine.rc)
    foreach(plugin IN LISTS B_PLUGINS)
        string(TOUPPER ${plugin} name)
        target_compile_definitions(${target} PRIVATE ${name}_PLUGIN="$<TARGET_FILE:${plugin}>")
        add_dependencies(${target} ${plugin})
    endforeach()
    if(B_ASSIMP AND assimp_FOUND)
        target_link_libraries(${target} PRIVATE assimp::assimp)
        target_compile_definitions(${target} PRIVATE CORVANE_HAVE_ASSIMP)
    endif()
    add_bench_smoke(${target}_smoke ${target} ${arguments})
endfunction()
