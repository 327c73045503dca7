# vessa_test_program(NAME LABELS label... SOURCES file... [options]): one GoogleTest program, declared once for
# the Linux build and, with ON wine, for the Windows build, whose tests run under wine.
#
#   ON linux|wine...          the builds that have the program (default: linux)
#   LABELS label...           unit: plain code, seconds in all; process: real processes or servers;
#                             gui: a real window on a display of its own; slow: runs for minutes.
#                             Under wine every test also has the label wine.
#   SOURCES file...           the test files; LINUX_SOURCES / WINE_SOURCES: those of one build only
#   LIBS lib...               linked in both builds; LINUX_LIBS / WINE_LIBS: in one build only
#   PROGRAMS MACRO=target...  another program the tests start, its path compiled in as MACRO (and built first)
#   PATHS MACRO=path...       a file or folder of the build machine, compiled in as MACRO
#   DEFINES MACRO=value...    compile definitions as they stand (Linux build)
#   PREFIX name.              put before each test's name; under wine "windows." comes first
#   PROPERTIES prop value...  test properties in both builds; WINE_PROPERTIES: under wine only
#
# Programs and paths reach a Windows program as drive paths: wine shows the Linux root as drive Z:.
function(vessa_test_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX"
                        "ON;LABELS;SOURCES;LINUX_SOURCES;WINE_SOURCES;LIBS;LINUX_LIBS;WINE_LIBS;PROGRAMS;PATHS;DEFINES;PROPERTIES;WINE_PROPERTIES")
  if(NOT arg_ON)
    set(arg_ON linux)
  endif()
  if(NOT arg_LABELS)
    message(FATAL_ERROR "vessa_test_program(${name}): give the tests their LABELS")
  endif()
  if(WIN32)
    if(NOT "wine" IN_LIST arg_ON)
      return()
    endif()
    set(build WINE)
    set(drive "Z:")
    set(prefix "windows.${arg_PREFIX}")
    list(APPEND arg_LABELS wine)
    # Discovery runs the program under wine, which is slow to start on a loaded machine: at test time, with
    # room to spare.
    set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
    set(properties TIMEOUT 300 ${arg_PROPERTIES} ${arg_WINE_PROPERTIES})
  else()
    if(NOT "linux" IN_LIST arg_ON)
      return()
    endif()
    set(build LINUX)
    set(drive "")
    set(prefix "${arg_PREFIX}")
    set(discovery DISCOVERY_TIMEOUT 60)
    set(properties ${arg_PROPERTIES})
  endif()

  add_executable(${name} ${arg_SOURCES} ${arg_${build}_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} ${arg_${build}_LIBS} GTest::gtest_main)
  foreach(entry IN LISTS arg_PROGRAMS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 macro)
    list(GET pair 1 program)
    target_compile_definitions(${name} PRIVATE ${macro}="${drive}$<TARGET_FILE:${program}>")
    add_dependencies(${name} ${program})
  endforeach()
  foreach(entry IN LISTS arg_PATHS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 macro)
    list(GET pair 1 path)
    target_compile_definitions(${name} PRIVATE ${macro}="${drive}${path}")
  endforeach()
  if(arg_DEFINES AND build STREQUAL "LINUX")
    target_compile_definitions(${name} PRIVATE ${arg_DEFINES})
  endif()

  if(prefix)
    set(prefix_args TEST_PREFIX ${prefix})
  endif()
  if(properties)
    set(property_args PROPERTIES ${properties})
  endif()
  gtest_discover_tests(${name} ${discovery} ${prefix_args} ${property_args})
  # Labels are a list, which does not survive the PROPERTIES of gtest_discover_tests: they are set on the
  # discovered tests by a file read after the discovery's own.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file} "if(${name}_TESTS)\n"
                            "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${arg_LABELS}\")\n"
                            "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()
