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

# The Maya plug-in, one build per Maya version: the entry code names the API version and, for 4.5
# and 3.0, the Maya version whose install key is read. The adapter and the start-up are taken
# whole; the libraries below them come in as the linker needs them (naming them here too would
# put them into the whole-archive group twice). Only the three entry points are exported;
# every copied library stays private to the plug-in (a host that links the core and loads the
# plug-in never mixes the two copies).
foreach(flavour IN ITEMS "Corvane4|400|" "Corvane45|450|4.5" "Corvane3|300|3.0")
    string(REPLACE "|" ";" parts "${flavour}")
    list(GET parts 0 name)
    list(GET parts 1 api)
    list(LENGTH parts count)
    corvane_deliverable_if_ready(${name}
        MODULES Build Maya
        SOURCES ${CMAKE_SOURCE_DIR}/Source/Build/EntryMaya.cpp)
    if(NOT TARGET ${name})
        continue()
    endif()
    target_compile_definitions(${name} PRIVATE CV_MAYA_API_VERSION="${api}")
    list(GET parts 2 version)
    if(version)
        target_compile_definitions(${name} PRIVATE CV_MAYA_VERSION="${version}")
    endif()
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
    if(TARGET Maya_plugin_tests)
        add_dependencies(Maya_plugin_tests ${name})
    endif()
endforeach()

# The 3ds max utility plug-in, loaded by the host from its plug-in folder as Corvane50.dlu. It
# links the 3ds max interface stand-in and the Win32 stand-in dynamically (through the adapter's
# DEPS); the entry code exports the five library entries and defines the build's answers (mode
# "ExporterMax", no JPEG or TIFF codec). As with the Maya plug-ins, only the entries are exported
# and every copied library stays private to the plug-in.
corvane_deliverable_if_ready(Corvane50 SUFFIX ".dlu"
    MODULES Max Build
    SOURCES ${CMAKE_SOURCE_DIR}/Source/Max/EntryMax.cpp ${CMAKE_SOURCE_DIR}/Source/Max/CvMaxBuild.cpp)
if(TARGET Corvane50)
    set_target_properties(Corvane50 PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(Corvane50 PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
    win32_add_resources(Corvane50 ${CMAKE_SOURCE_DIR}/Source/Max/CvMax.rc)
    if(TARGET Max_plugin_tests)
        add_dependencies(Max_plugin_tests Corvane50)
    endif()
endif()

# The LightWave plug-in: the bridge and its formats are taken whole (the formats are registered by
# name at the first activation); the core, scene model, formats and progress below them come in
# as the linker needs them. Only "_mod_descrip" is exported. The string-table files go to the
# resource folder beside it ("Resource Directory" names that folder).
corvane_deliverable_if_ready(Talon SUFFIX .p
    MODULES LightWave LWFormats
    SOURCES ${CMAKE_SOURCE_DIR}/lightwave/TalonEntry.cpp)
if(TARGET Talon)
    set_target_properties(Talon PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(Talon PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
    add_custom_command(TARGET Talon POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/lightwave/Scripts
                ${CMAKE_BINARY_DIR}/deliverables/Scripts
        VERBATIM)
    if(TARGET LightWave_plugin_tests)
        add_dependencies(LightWave_plugin_tests Talon lwhost)
    endif()
endif()

# The Softimage bridge library, build/deliverables/Tessara.so. Its target is named apart from the
# paint-application stand-in's program, which is called Tessara as well. Only the two entry points
# and the resource table are exported (softimage/Tessara.map); the copied code stays private.
corvane_deliverable_if_ready(TessaraBridge MODULES softimage
    SOURCES ${CMAKE_SOURCE_DIR}/softimage/TessaraEntry.cpp)
if(TARGET TessaraBridge)
    set_target_properties(TessaraBridge PROPERTIES OUTPUT_NAME Tessara
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
        LINK_DEPENDS ${CMAKE_SOURCE_DIR}/softimage/Tessara.map)
    target_link_options(TessaraBridge PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/softimage/Tessara.map
        -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
    win32_add_resources(TessaraBridge ${CMAKE_SOURCE_DIR}/softimage/Tessara.rc)
endif()

# The dotXSI format plug-in, loaded by the viewer engine from its plug-in folder as Xsifmt.oxd.
# Only OxDLLFunc is exported.
corvane_deliverable_if_ready(Xsifmt SUFFIX .oxd MODULES xsifmt
    SOURCES ${CMAKE_SOURCE_DIR}/plugins/xsifmt/xsi_entry.cpp)
if(TARGET Xsifmt)
    set_target_properties(Xsifmt PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(Xsifmt PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
    win32_add_resources(Xsifmt ${CMAKE_SOURCE_DIR}/plugins/xsifmt/xsifmt.rc)
    if(TARGET xsifmt_tests)
        target_compile_definitions(xsifmt_tests PRIVATE XSIFMT_PLUGIN="$<TARGET_FILE:Xsifmt>")
        add_dependencies(xsifmt_tests Xsifmt)
        # The viewer application opens a file through the plug-in in the engine's default folder.
        if(TARGET viewerapp AND TARGET Orbix3d)
            target_compile_definitions(xsifmt_tests PRIVATE VIEWERAPP_PROGRAM="$<TARGET_FILE:viewerapp>"
                                                            ORBIX3D_LIBRARY="$<TARGET_FILE:Orbix3d>")
            add_dependencies(xsifmt_tests viewerapp Orbix3d)
        endif()
    endif()
endif()

# The LightWave format plug-in, loaded by the viewer engine from its plug-in folder as Lwofmt.oxd.
# Only OxDLLFunc is exported.
corvane_deliverable_if_ready(Lwofmt SUFFIX .oxd MODULES lwofmt
    SOURCES ${CMAKE_SOURCE_DIR}/plugins/lwofmt/lwo_entry.cpp)
if(TARGET Lwofmt)
    set_target_properties(Lwofmt PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(Lwofmt PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
    win32_add_resources(Lwofmt ${CMAKE_SOURCE_DIR}/plugins/lwofmt/lwofmt.rc)
    if(TARGET lwofmt_tests)
        target_compile_definitions(lwofmt_tests PRIVATE LWOFMT_PLUGIN="$<TARGET_FILE:Lwofmt>")
        add_dependencies(lwofmt_tests Lwofmt)
        # The viewer application opens a file through the plug-in in the engine's default folder.
        if(TARGET viewerapp AND TARGET Orbix3d)
            target_compile_definitions(lwofmt_tests PRIVATE VIEWERAPP_PROGRAM="$<TARGET_FILE:viewerapp>"
                                                            ORBIX3D_LIBRARY="$<TARGET_FILE:Orbix3d>")
            add_dependencies(lwofmt_tests viewerapp Orbix3d)
        endif()
    endif()
    # The dotXSI writer's tests open LightWave scenes through this plug-in in the same engine.
    if(TARGET xsifmt_tests)
        target_compile_definitions(xsifmt_tests PRIVATE LWOFMT_PLUGIN="$<TARGET_FILE:Lwofmt>")
        add_dependencies(xsifmt_tests Lwofmt)
    endif()
    if(TARGET lwofmt_models_tests)
        target_compile_definitions(lwofmt_models_tests PRIVATE LWOFMT_PLUGIN="$<TARGET_FILE:Lwofmt>")
        add_dependencies(lwofmt_models_tests Lwofmt)
    endif()
    if(TARGET lwofmt_bench)
        target_compile_definitions(lwofmt_bench PRIVATE LWOFMT_PLUGIN="$<TARGET_FILE:Lwofmt>")
        add_dependencies(lwofmt_bench Lwofmt)
    endif()
    if(TARGET lwob_read_bench)
        target_compile_definitions(lwob_read_bench PRIVATE LWOFMT_PLUGIN="$<TARGET_FILE:Lwofmt>")
        add_dependencies(lwob_read_bench Lwofmt)
    endif()
    if(TARGET uview_bench)
        target_compile_definitions(uview_bench PRIVATE LWOFMT_PLUGIN="$<TARGET_FILE:Lwofmt>")
        add_dependencies(uview_bench Lwofmt)
    endif()
    if(TARGET lwo_vmap_bench)
        target_compile_definitions(lwo_vmap_bench PRIVATE LWOFMT_PLUGIN="$<TARGET_FILE:Lwofmt>")
        add_dependencies(lwo_vmap_bench Lwofmt)
    endif()
    if(TARGET lwo_write_bench)
        target_compile_definitions(lwo_write_bench PRIVATE LWOFMT_PLUGIN="$<TARGET_FILE:Lwofmt>")
        add_dependencies(lwo_write_bench Lwofmt)
    endif()
    if(TARGET lws_read_bench)
        target_compile_definitions(lws_read_bench PRIVATE LWOFMT_PLUGIN="$<TARGET_FILE:Lwofmt>")
        add_dependencies(lws_read_bench Lwofmt)
    endif()
    if(TARGET lws_motion_bench)
        target_compile_definitions(lws_motion_bench PRIVATE LWOFMT_PLUGIN="$<TARGET_FILE:Lwofmt>")
        add_dependencies(lws_motion_bench Lwofmt)
    endif()
endif()
