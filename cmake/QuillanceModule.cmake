# quillance_module(NAME <name> [DEPS <targets>...] [TEST_DEPS <targets>...] [LABELS <labels>...])
#
# Builds src/<name>/*.cpp (without the *_test.cpp files) into the static library
# quillance_mod_<name>, and the *_test.cpp files beside them into one GoogleTest binary
# <name>_test whose tests are registered with CTest under the label <name>, or under the
# LABELS given.
function(quillance_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wno-missing-field-initializers)
endfunction()

function(quillance_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;TEST_DEPS;EXTRA_SOURCES;LABELS" ${ARGN})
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
  if(QUILLANCE_UNITY_MODULES)
    set_target_properties(quillance_mod_${M_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  if(test_sources)
    add_executable(${M_NAME}_test ${test_sources})
    target_link_libraries(${M_NAME}_test PRIVATE quillance_mod_${M_NAME} ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${M_NAME}_test PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    quillance_warnings(${M_NAME}_test)
    gtest_discover_tests(${M_NAME}_test PROPERTIES LABELS ${M_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
    if(M_LABELS)
      # Discovery flattens a list given in PROPERTIES into separate words, so the labels are
      # set on the discovered tests by a file that CTest reads after the discovery.
      set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${M_NAME}_test_labels.cmake")
      file(WRITE "${labels_file}"
           "if(${M_NAME}_test_TESTS)\n"
           "  set_tests_properties(\${${M_NAME}_test_TESTS} PROPERTIES LABELS [==[${M_LABELS}]==])\n"
           "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
    endif()
  endif()
endfunction()
