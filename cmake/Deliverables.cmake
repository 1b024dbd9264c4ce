# The shared libraries that hosts and the viewer load. Each one is assembled here once the folders it
# is built from exist; until then it is left out of the build.
#
#   Corvane4, Corvane45, Corvane3  Maya plug-in (core, scene model, formats, link, Maya adapter)
#   Corvane50                      3ds max utility plug-in (same code base, 3ds max adapter)
#   Talon                          LightWave plug-in (core, scene model, formats, LightWave bridge)
#   Tessara                        Softimage bridge library
#   Orbix3d                        viewer engine (foundation, shell, rendering)
#   Xsifmt.oxd, Lwofmt.oxd         the viewer's format plug-ins

function(corvane_deliverable_if_ready name)
    cmake_parse_arguments(R "" "SUFFIX" "MODULES;SOURCES" ${ARGN})
    foreach(lib IN LISTS R_MODULES)
        if(NOT TARGET ${lib})
            return()
        endif()
    endforeach()
    if(R_SUFFIX)
        add_deliverable(${name} SUFFIX ${R_SUFFIX} MODULES ${R_MODULES} SOURCES ${R_SOURCES})
    else()
        add_deliverable(${name} MODULES ${R_MODULES} SOURCES ${R_SOURCES})
    endif()
endfunction()

# The viewer engine. It links the shared platform stand-in dynamically, as the viewer application
# does, so both see one window system and one registry.
corvane_deliverable_if_ready(Orbix3d MODULES ox_render ox_shell ox_foundation
    SOURCES ${CMAKE_SOURCE_DIR}/viewer/shell/ox_library_entry.cpp)
