# quillance_module(NAME <name> [LABEL <label>] [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# Builds src/<name>/*.cpp (without the *_test.cpp files) into the static library
# quillance_mod_<name>, and the *_test.cpp files beside them into one GoogleTest binary
# <name>_test whose tests are registered with CTest under the label <label> (the module's name
# unless given).
function(quillance_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wno-missing-field-initializers)
endfunction()

function(quillance_module)
  cmake_parse_arguments(M "" "NAME;LABEL" "DEPS;TEST_DEPS;EXTRA_SOURCES" ${ARGN})
  if(NOT M_LABEL)
    set(M_LABEL ${M_NAME})
  endif()
  file(GLOB all_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(lib_sources "")
  set(test_sources "")
  foreach(f IN LISTS all_sources)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND test_sources "${f}")
    else()
      list(APPEND lib_sources "${f}")
    endif()
  endforeach()
  add_library(quillance_mod_${M_NAME} STATIC ${lib_sources} ${M_EXTRA_SOURCES})
  target_include_directories(quillance_mod_${M_NAME} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(quillance_mod_${M_NAME} PUBLIC ${M_DEPS})
  quillance_warnings(quillance_mod_${M_NAME})
  if(test_sources)
    add_executable(${M_NAME}_test ${test_sources})
    target_link_libraries(${M_NAME}_test PRIVATE quillance_mod_${M_NAME} ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${M_NAME}_test PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    quillance_warnings(${M_NAME}_test)
    gtest_discover_tests(${M_NAME}_test PROPERTIES LABELS ${M_LABEL} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
