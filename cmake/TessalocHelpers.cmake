# Shared build helpers: warnings, the libraries, test executables, fuzz targets and benchmarks.

function(tessaloc_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# tessaloc_require_package(<Package> [find_package arguments ...] DEBIAN <debian-package> ...)
# find_package that stops the configure, naming the Debian packages to install, when <Package> or
# one of its components is missing. A macro, so that what find_package sets stays visible.
macro(tessaloc_require_package package)
  cmake_parse_arguments(_tessaloc_require "" "" "DEBIAN" ${ARGN})
  find_package(${package} ${_tessaloc_require_UNPARSED_ARGUMENTS})
  if(NOT ${package}_FOUND)
    list(JOIN _tessaloc_require_UNPARSED_ARGUMENTS " " _tessaloc_require_what)
    list(JOIN _tessaloc_require_DEBIAN " " _tessaloc_require_list)
    message(FATAL_ERROR "${package} ${_tessaloc_require_what} was not found. Install the Debian package(s) "
      "${_tessaloc_require_list}; scripts/deps.sh installs every package the build needs.")
  endif()
endmacro()

# tessaloc_require_targets(<library> <target> ...)
# Stops the configure when a library of this tree that <library> builds on is not configured.
function(tessaloc_require_targets library)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "${library} builds on ${target}, which is not configured: "
        "add its folder to TESSALOC_COMPONENTS (now \"${TESSALOC_COMPONENTS}\").")
    endif()
  endforeach()
endfunction()

# tessaloc_add_library(<name> [NEEDS <target> ...] LINKS <target_link_libraries arguments> ...)
# The static library <name> of the current folder, picked up by folder: src/*.cpp, src/*.h and
# include/<name>/*.h, with include/ public and src/ private, its files watched for AUTOMOC and the
# project's warnings. Makes nothing while the folder has no sources or a target it NEEDS is not
# configured; the caller tests TARGET <name>.
function(tessaloc_add_library name)
  cmake_parse_arguments(L "" "" "NEEDS;LINKS" ${ARGN})
  foreach(target IN LISTS L_NEEDS)
    if(NOT TARGET ${target})
      return()
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/include/${name}/*.h)
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  tessaloc_watch_sources(${name} ${sources})
  target_include_directories(${name} PUBLIC include PRIVATE src)
  target_link_libraries(${name} ${L_LINKS})
  tessaloc_warnings(${name})
endfunction()

# tessaloc_add_tests(<name> SOURCES ... LIBS ... [ENV var=value ...] [TIMEOUT s] [TURNS <regex>=<lock>])
# Builds a GoogleTest executable and registers its cases with ctest.
function(tessaloc_add_tests name)
  if(NOT TESSALOC_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT;TURNS" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    TESSALOC_TEST_DATA_DIR="${TESSALOC_TEST_DATA_DIR}"
    TESSALOC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TESSALOC_BINARY_DIR="${PROJECT_BINARY_DIR}")
  tessaloc_warnings(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # The discovered tests' properties are passed on split at every semicolon, which would leave
  # only the first variable of an environment: it is set by a file that ctest reads after the
  # list of the discovered tests.
  tessaloc_test_home(home ${name})
  set(environment QT_QPA_PLATFORM=offscreen ${home} ${T_ENV})
  set(environment_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  # TURNS "<regex>=<lock>": the tests whose names match take turns with each other. ctest then
  # starts one only when the lock is free, where a test that waited for its turn itself would hold
  # one of ctest's jobs idle meanwhile; they go first, so that their chain ends early.
  set(turns "")
  if(T_TURNS MATCHES "^(.+)=([A-Za-z0-9_-]+)$")
    string(CONCAT turns
      "  foreach(test IN LISTS ${name}_TESTS)\n"
      "    if(test MATCHES [==[${CMAKE_MATCH_1}]==])\n"
      "      set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK ${CMAKE_MATCH_2} COST 10000)\n"
      "    endif()\n"
      "  endforeach()\n")
  elseif(T_TURNS)
    message(FATAL_ERROR "tessaloc_add_tests(${name}): TURNS is \"<regex>=<lock>\", not \"${T_TURNS}\"")
  endif()
  file(WRITE "${environment_file}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==])\n"
    "${turns}"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${environment_file}")
endfunction()

# tessaloc_test_home(<variable> <name>)
# Sets <variable> to the ctest ENVIRONMENT entries that give the tests of <name> a HOME and XDG
# folders of their own under the build tree, so that whatever a test writes there (settings,
# logs, an instance lock) never reaches the user's folders. Test programs that make a fresh
# sandbox of their own still do so inside it.
function(tessaloc_test_home variable name)
  set(root "${PROJECT_BINARY_DIR}/test-home/${name}")
  file(MAKE_DIRECTORY "${root}/home" "${root}/config" "${root}/data" "${root}/cache" "${root}/runtime")
  # The runtime folder counts only when nobody else may write to it.
  file(CHMOD "${root}/runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(${variable} "HOME=${root}/home;XDG_CONFIG_HOME=${root}/config;XDG_DATA_HOME=${root}/data;XDG_CACHE_HOME=${root}/cache;XDG_RUNTIME_DIR=${root}/runtime" PARENT_SCOPE)
endfunction()

# tessaloc_add_fuzzer(<name> SOURCES ... LIBS ... [SEEDS dir])
# With libFuzzer (clang) it is a real fuzzer; otherwise the same entry point is linked with a
# driver that replays the seed files, so every build exercises it.
function(tessaloc_add_fuzzer name)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_dependencies(all_fuzzers ${name})
  if(TESSALOC_LIBFUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    if(TESSALOC_BUILD_TESTS AND F_SEEDS)
      add_test(NAME fuzz_replay.${name} COMMAND ${name} ${F_SEEDS})
      tessaloc_test_home(home fuzz_replay.${name})
      set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${home}")
    endif()
  endif()
endfunction()

# tessaloc_add_bench(<name> SOURCES ... LIBS ...)
function(tessaloc_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  tessaloc_require_package(benchmark DEBIAN libbenchmark-dev)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE
    TESSALOC_TEST_DATA_DIR="${TESSALOC_TEST_DATA_DIR}"
    TESSALOC_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt whose leading
# component is configured.
function(tessaloc_add_subject_dirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      # Folder names start with the library they exercise: quorvex_exif, basic_ini, ...
      string(REGEX MATCH "^[a-z]+" lib ${child})
      if(lib IN_LIST TESSALOC_COMPONENTS)
        add_subdirectory(${child})
      endif()
    endif()
  endforeach()
endfunction()

# tessaloc_add_pictures(<target> NAME <resource name> PREFIX <resource prefix> SVGS <file.svg> ...)
# Renders every SVG to a PNG of twice its declared size at build time and compiles the PNGs into
# <target> as the Qt resource <NAME> under <PREFIX>. A static library registers it with
# Q_INIT_RESOURCE(<NAME>); an object library's static registration runs by itself.
function(tessaloc_add_pictures target)
  cmake_parse_arguments(P "" "NAME;PREFIX" "SVGS" ${ARGN})
  if(NOT TARGET tessaloc_svgtopng)
    tessaloc_require_package(Qt5 5.15 COMPONENTS Core Gui Svg DEBIAN qtbase5-dev libqt5svg5-dev)
    add_executable(tessaloc_svgtopng ${PROJECT_SOURCE_DIR}/tools/svgtopng/main.cpp)
    target_link_libraries(tessaloc_svgtopng PRIVATE Qt5::Core Qt5::Gui Qt5::Svg)
    set_target_properties(tessaloc_svgtopng PROPERTIES AUTOMOC OFF AUTORCC OFF)
    tessaloc_warnings(tessaloc_svgtopng)
    # Without XDG_RUNTIME_DIR, Qt makes <temporary folder>/runtime-<user> for the renderer and
    # leaves it there: it gets a private one in the build tree instead.
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/svgtopng-runtime)
    file(CHMOD ${PROJECT_BINARY_DIR}/svgtopng-runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  endif()
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}_pictures)
  set(pngs)
  set(entries)
  foreach(svg IN LISTS P_SVGS)
    get_filename_component(base ${svg} NAME_WE)
    list(APPEND pngs ${folder}/${base}.png)
    string(APPEND entries "    <file>${base}.png</file>\n")
  endforeach()
  # Sanitizer builds run the renderer too; what Qt keeps until exit is not a leak of ours.
  add_custom_command(OUTPUT ${pngs}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
            XDG_RUNTIME_DIR=${PROJECT_BINARY_DIR}/svgtopng-runtime
            $<TARGET_FILE:tessaloc_svgtopng> ${folder} ${P_SVGS}
    DEPENDS tessaloc_svgtopng ${P_SVGS}
    COMMENT "Rendering the ${P_NAME} pictures"
    VERBATIM)
  file(CONFIGURE OUTPUT ${folder}/${P_NAME}.qrc
    CONTENT "<RCC>\n  <qresource prefix=\"${P_PREFIX}\">\n${entries}  </qresource>\n</RCC>\n")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/qrc_${P_NAME}.cpp)
  add_custom_command(OUTPUT ${source}
    COMMAND Qt5::rcc --name ${P_NAME} --output ${source} ${folder}/${P_NAME}.qrc
    DEPENDS ${pngs} ${folder}/${P_NAME}.qrc
    COMMENT "Compiling the ${P_NAME} pictures"
    VERBATIM)
  set_source_files_properties(${source} PROPERTIES GENERATED ON SKIP_AUTOMOC ON SKIP_AUTORCC ON SKIP_AUTOUIC ON)
  target_sources(${target} PRIVATE ${source})
endfunction()

# tessaloc_watch_sources(<target> <sources>...)
# AUTOMOC under Ninja re-runs only when a file of its previous run changes, so a header added to
# an existing build folder would never be moc'ed. A list of the target's files, rewritten only
# when it changes and scanned with them, wakes it up.
function(tessaloc_watch_sources target)
  string(REPLACE ";" "\n// " list "${ARGN}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_files.h)
  file(CONFIGURE OUTPUT ${out} CONTENT "// ${list}\n")
  target_sources(${target} PRIVATE ${out})
endfunction()
