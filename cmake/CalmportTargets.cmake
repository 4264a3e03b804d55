# Strict compile settings shared by every Calmport target.
function(calmport_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${CALMPORT_WERROR}>:-Werror>)
  target_compile_definitions(${target} PRIVATE
    QT_NO_KEYWORDS
    QT_NO_FOREACH
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_JAVA_STYLE_ITERATORS)
  if(CALMPORT_SANITIZE OR CALMPORT_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(CALMPORT_FUZZ)
    # Coverage for libFuzzer's guidance; only the fuzz targets link its main. clang 14 cannot
    # emit its function-type check in coroutines ("Cannot represent a difference across sections").
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link -fno-sanitize=function)
  endif()
endfunction()

# Registers the test executable TARGET with CTest as NAME.
#   calmport_add_test(NAME name TARGET target LABEL unit|integration|ui [TRIXIE_ROOT] [HARNESS args...])
# HARNESS runs the test inside tests/harness/run-with.sh with the given service options
# (for example --sound pulse, --system-bus, --xvfb). A test on Debian 13's servers (a harness
# option such as ${TRIXIE_PIPEWIRE}, or TRIXIE_ROOT for one that uses the root itself) first has
# the root made, carries the label "trixie", and is left out with CALMPORT_TRIXIE_TESTS=OFF.
function(calmport_add_test)
  cmake_parse_arguments(T "TRIXIE_ROOT" "NAME;TARGET;LABEL" "HARNESS" ${ARGN})
  if(T_HARNESS MATCHES "(^|;)trixie-")
    set(T_TRIXIE_ROOT TRUE)
  endif()
  if(T_TRIXIE_ROOT AND NOT CALMPORT_TRIXIE_TESTS)
    return()
  endif()
  if(T_HARNESS)
    add_test(NAME ${T_NAME}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/harness/run-with.sh ${T_HARNESS} -- $<TARGET_FILE:${T_TARGET}>
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_TARGET})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CALMPORT_SOURCE_DIR=${CMAKE_SOURCE_DIR};CALMPORT_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(T_TRIXIE_ROOT)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL};trixie" FIXTURES_REQUIRED trixie_root)
  endif()
endfunction()

# A QtTest executable registered with CTest under its own name.
#   calmport_test(NAME name SOURCES ... LABEL unit|integration|ui [LIBS ...] [TRIXIE_ROOT] [HARNESS args...])
function(calmport_test)
  cmake_parse_arguments(T "TRIXIE_ROOT" "NAME;LABEL" "SOURCES;LIBS;HARNESS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  calmport_strict(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE calmport_test_support Qt6::Test ${T_LIBS})
  set(trixie)
  if(T_TRIXIE_ROOT)
    set(trixie TRIXIE_ROOT)
  endif()
  calmport_add_test(NAME ${T_NAME} TARGET ${T_NAME} LABEL ${T_LABEL} ${trixie} HARNESS ${T_HARNESS})
endfunction()
