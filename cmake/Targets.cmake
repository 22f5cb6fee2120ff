# Helpers that give every layer the same shape: a library from a folder of sources,
# a test executable per layer, fuzz entry points and benchmarks.
include(GoogleTest)

set(ZEL_FUZZER_LIST ${CMAKE_BINARY_DIR}/fuzzers.txt)
file(WRITE ${ZEL_FUZZER_LIST} "")

# zel_add_library(NAME SOURCES... ) -- our warnings, include dir = the layer's src folder.
function(zel_add_library name)
    add_library(${name} STATIC ${ARGN})
    target_compile_options(${name} PRIVATE ${ZEL_WARNINGS})
endfunction()

# zel_add_tests(NAME LIBS... SOURCES... [EMULATOR command...]) -- one GoogleTest executable, registered
# with ctest; with EMULATOR, ctest starts it (listing and every case) through that command.
function(zel_add_tests name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;EMULATOR" ${ARGN})
    if(ZEL_FUZZ OR NOT T_SOURCES)
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    target_compile_options(${name} PRIVATE ${ZEL_WARNINGS})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
    if(T_EMULATOR)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_EMULATOR}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "ZEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# zel_add_fuzzers(LIBS... SOURCES...) -- one libFuzzer binary per *_fuzz.cpp, seeds in corpus/<name>/.
function(zel_add_fuzzers)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT ZEL_FUZZ)
        return()
    endif()
    foreach(src ${F_SOURCES})
        get_filename_component(fname ${src} NAME_WE)
        get_filename_component(fdir ${src} DIRECTORY)
        add_executable(${fname} ${src})
        target_link_libraries(${fname} PRIVATE ${F_LIBS})
        target_link_options(${fname} PRIVATE -fsanitize=fuzzer)
        set_target_properties(${fname} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
        file(APPEND ${ZEL_FUZZER_LIST} "${fname} ${fdir}/corpus/${fname}\n")
    endforeach()
endfunction()

# zel_add_benchmarks(LIBS... SOURCES...) -- one Google Benchmark executable per *_bench.cpp (each has
# its own BENCHMARK_MAIN), never run by ctest.
function(zel_add_benchmarks)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    if(ZEL_FUZZ OR NOT ZEL_BENCHMARKS)
        return()
    endif()
    foreach(src ${B_SOURCES})
        get_filename_component(bname ${src} NAME_WE)
        add_executable(${bname} ${src})
        target_compile_options(${bname} PRIVATE ${ZEL_WARNINGS})
        target_link_libraries(${bname} PRIVATE ${B_LIBS} benchmark::benchmark)
        set_target_properties(${bname} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    endforeach()
endfunction()
