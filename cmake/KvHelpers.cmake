# Helpers shared by every folder's CMakeLists.txt.

# kv_version_block(<target> DESCRIPTION <text>)
# Embeds the version block (section ".kv_version") in an executable, so that
# TVersionInfo can read the program's version back from its file.
function(kv_version_block target)
  cmake_parse_arguments(V "" "DESCRIPTION" "" ${ARGN})
  if(NOT V_DESCRIPTION)
    set(V_DESCRIPTION "${target}")
  endif()
  set(KV_VB_FILEVERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${KV_BUILD_NUMBER}")
  set(KV_VB_PRODUCTVERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(KV_VB_DESCRIPTION "${V_DESCRIPTION}")
  set(KV_VB_NAME "${target}")
  configure_file(${KV_SOURCE_DIR}/cmake/version_block.cpp.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cpp @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cpp)
endfunction()

# kv_executable(<name> SOURCES ... LIBS ... [DESCRIPTION text])
function(kv_executable name)
  cmake_parse_arguments(E "" "DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${E_SOURCES})
  target_link_libraries(${name} PRIVATE ${E_LIBS})
  kv_version_block(${name} DESCRIPTION "${E_DESCRIPTION}")
endfunction()

# kv_test(<source.cpp> LIBS ...)
# One GoogleTest executable and one CTest test per test file.
function(kv_test source)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kv_testsupport GTest::gtest GTest::gtest_main)
  kv_version_block(${name} DESCRIPTION "Prueba ${name}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# kv_fuzz_target(<source.cpp> LIBS ...)
# Normal builds link the target with the replay driver and run it under CTest
# over its seed corpus (fuzz/corpus/<name>/); scripts/fuzz builds it with
# libFuzzer for real fuzzing.
function(kv_fuzz_target source)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  get_filename_component(name ${source} NAME_WE)
  if(KV_LIBFUZZER)
    add_executable(${name} ${source})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${source} ${KV_SOURCE_DIR}/fuzz/replay_main.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_test(NAME ${name} COMMAND ${name} ${KV_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
