# Build helpers shared by every room of the tree.
#
# Staged bundles live in ${LUMEPORT_STAGE}: the layout of an installation,
# so that programs find their bundle (Bundle::current()) when run from the
# build tree. Tests run from a test bundle whose resources hold the
# resources of all three programs.

set(LUMEPORT_STAGE ${CMAKE_BINARY_DIR}/stage)
set(LUMEPORT_APP_BUNDLE_DIR ${LUMEPORT_STAGE}/corvane-lumeport)
set(LUMEPORT_EXTENSION_BUNDLE_DIR ${LUMEPORT_APP_BUNDLE_DIR}/systemextensions/${LUMEPORT_EXTENSION_ID})
set(LUMEPORT_UNINSTALLER_BUNDLE_DIR ${LUMEPORT_STAGE}/corvane-lumeport-uninstaller)
set(LUMEPORT_TEST_BUNDLE_DIR ${CMAKE_BINARY_DIR}/test-bundle)
set(LUMEPORT_TOOLS_BIN_DIR ${CMAKE_BINARY_DIR}/bin)

# The fixed location of the background application. An installed build
# points at the install prefix; a build tree points at its staged copy so
# that tests and the demo run against what they built.
if(NOT DEFINED LUMEPORT_APP_EXECUTABLE_PATH)
  set(LUMEPORT_APP_EXECUTABLE_PATH ${LUMEPORT_APP_BUNDLE_DIR}/bin/corvane-lumeport CACHE FILEPATH
      "Fixed location of the background application's executable")
endif()
set(LUMEPORT_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
if(LUMEPORT_LOGGING)
  set(LUMEPORT_LOGGING_VALUE true)
else()
  set(LUMEPORT_LOGGING_VALUE false)
endif()

function(lumeport_write_info_json dir identifier name)
  file(MAKE_DIRECTORY ${dir}/bin ${dir}/resources)
  file(WRITE ${dir}/info.json.tmp
"{\n  \"CFBundleIdentifier\": \"${identifier}\",\n  \"CFBundleName\": \"${name}\",\n  \"CFBundleShortVersionString\": \"${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}\",\n  \"CFBundleVersion\": \"${PROJECT_VERSION_PATCH}\"\n}\n")
  file(COPY_FILE ${dir}/info.json.tmp ${dir}/info.json ONLY_IF_DIFFERENT)
  file(REMOVE ${dir}/info.json.tmp)
endfunction()

lumeport_write_info_json(${LUMEPORT_APP_BUNDLE_DIR} ${LUMEPORT_APP_ID} "Corvane Lumeport")
lumeport_write_info_json(${LUMEPORT_EXTENSION_BUNDLE_DIR} ${LUMEPORT_EXTENSION_ID} "Lumeport Camera Extension")
lumeport_write_info_json(${LUMEPORT_UNINSTALLER_BUNDLE_DIR} ${LUMEPORT_UNINSTALLER_ID} "Corvane Lumeport Uninstaller")
lumeport_write_info_json(${LUMEPORT_TEST_BUNDLE_DIR} ${LUMEPORT_APP_ID}.tests "Lumeport Tests")

# lumeport_add_bundle_executable(target BUNDLE app|extension|uninstaller SOURCES ... LIBS ...)
function(lumeport_add_bundle_executable target)
  cmake_parse_arguments(ARG "" "BUNDLE" "SOURCES;LIBS" ${ARGN})
  if(ARG_BUNDLE STREQUAL "app")
    set(dir ${LUMEPORT_APP_BUNDLE_DIR})
  elseif(ARG_BUNDLE STREQUAL "extension")
    set(dir ${LUMEPORT_EXTENSION_BUNDLE_DIR})
  elseif(ARG_BUNDLE STREQUAL "uninstaller")
    set(dir ${LUMEPORT_UNINSTALLER_BUNDLE_DIR})
  else()
    message(FATAL_ERROR "lumeport_add_bundle_executable: unknown BUNDLE '${ARG_BUNDLE}'")
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir}/bin)
endfunction()

# lumeport_add_tool(target SOURCES ... LIBS ...): developer programs in build/bin.
function(lumeport_add_tool target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMEPORT_TOOLS_BIN_DIR})
endfunction()

# lumeport_add_test(target SOURCES ... LIBS ... [LABELS label] [TIMEOUT seconds] [RESOURCE_LOCK name] [RUN_SERIAL])
# One label only: the discovered tests' properties are a flat list, where a
# second label would be read as a property name.
# A GoogleTest program in the test bundle, its tests registered with CTest.
# Tests sharing a RESOURCE_LOCK never run at the same time (for example the
# tests that publish the one virtual camera on the shared PipeWire session);
# RUN_SERIAL tests run alone (tests that load the machine on purpose).
function(lumeport_add_test target)
  cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(extra_properties)
  if(ARG_RESOURCE_LOCK)
    list(APPEND extra_properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND extra_properties RUN_SERIAL TRUE)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMEPORT_TEST_BUNDLE_DIR}/bin)
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}" ${extra_properties})
endfunction()

# lumeport_add_benchmark(target SOURCES ... LIBS ...)
function(lumeport_add_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMEPORT_TEST_BUNDLE_DIR}/bin)
endfunction()

# lumeport_add_resources(BUNDLE app|extension|uninstaller [FOLDER folder] FILES ...)
# Copies resource files into the staged bundle and into the test bundle:
# into resources/ itself, or into the folder given below it.
function(lumeport_add_resources)
  cmake_parse_arguments(ARG "" "BUNDLE;FOLDER" "FILES" ${ARGN})
  if(ARG_BUNDLE STREQUAL "app")
    set(dir ${LUMEPORT_APP_BUNDLE_DIR}/resources)
  elseif(ARG_BUNDLE STREQUAL "extension")
    set(dir ${LUMEPORT_EXTENSION_BUNDLE_DIR}/resources)
  elseif(ARG_BUNDLE STREQUAL "uninstaller")
    set(dir ${LUMEPORT_UNINSTALLER_BUNDLE_DIR}/resources)
  else()
    message(FATAL_ERROR "lumeport_add_resources: unknown BUNDLE '${ARG_BUNDLE}'")
  endif()
  set(test_dir ${LUMEPORT_TEST_BUNDLE_DIR}/resources)
  if(ARG_FOLDER)
    set(dir ${dir}/${ARG_FOLDER})
    set(test_dir ${test_dir}/${ARG_FOLDER})
  endif()
  foreach(file IN LISTS ARG_FILES)
    get_filename_component(name ${file} NAME)
    configure_file(${file} ${dir}/${name} COPYONLY)
    configure_file(${file} ${test_dir}/${name} COPYONLY)
  endforeach()
endfunction()
