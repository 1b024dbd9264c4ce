# cmake -D READELF=<readelf> -D LIBRARY=<shared library> -P CheckUnloadable.cmake
# Runs after a shared library or module is linked: fails the build when one of its dynamic symbols
# is bound STB_GNU_UNIQUE ("UNIQUE" in readelf's binding column). The C library never unloads a
# module that has such a symbol, so a plug-in a host unloads would stay in the process for good.
cmake_minimum_required(VERSION 3.25)

execute_process(
    COMMAND "${READELF}" --dyn-syms --wide "${LIBRARY}"
    OUTPUT_VARIABLE symbols
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${READELF} could not read ${LIBRARY} (${result}):\n${errors}")
endif()
string(REGEX MATCHALL "[^\n]* UNIQUE [^\n]*" unique "${symbols}")
if(unique)
    list(LENGTH unique count)
    list(JOIN unique "\n" lines)
    message(FATAL_ERROR "${LIBRARY}: ${count} symbol(s) bound STB_GNU_UNIQUE, which keep it loaded for good "
                        "(build with -fno-gnu-unique):\n${lines}")
endif()
