# Strict compile settings shared by every Calmport target.
function(calmport_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  target_compile_definitions(${target} PRIVATE
    QT_NO_KEYWORDS
    QT_NO_FOREACH
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_JAVA_STYLE_ITERATORS)
  if(CALMPORT_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# A QtTest executable registered with CTest.
#   calmport_test(NAME name SOURCES ... LABEL unit|integration|ui [LIBS ...] [HARNESS args...])
# HARNESS runs the test inside tests/harness/run-with.sh with the given service options
# (for example --pulse tests/audio/sim.pa, --system-bus, --xvfb).
function(calmport_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;HARNESS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  calmport_strict(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE calmport_test_support Qt6::Test ${T_LIBS})
  if(T_HARNESS)
    add_test(NAME ${T_NAME}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/harness/run-with.sh ${T_HARNESS} -- $<TARGET_FILE:${T_NAME}>
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CALMPORT_SOURCE_DIR=${CMAKE_SOURCE_DIR};CALMPORT_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
