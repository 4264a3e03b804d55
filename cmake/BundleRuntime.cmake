# Install-time part of the bundle (see Bundle.cmake): copies the Qt plugins and every library
# they and the program load into the bundle, points their run paths at lib/ and strips them,
# puts the fallback libraries into lib/fallback/ and lists the packages of the system's.
# Expects CALMPORT_BUNDLE_PLUGIN_DIR, CALMPORT_BUNDLE_PLUGINS, CALMPORT_BUNDLE_SYSTEM_LIBRARIES,
# CALMPORT_BUNDLE_FALLBACKS, CALMPORT_PATCHELF, CALMPORT_STRIP and CALMPORT_READELF.
if(NOT CALMPORT_PATCHELF OR NOT CALMPORT_STRIP OR NOT CALMPORT_READELF)
  message(FATAL_ERROR "the bundle needs patchelf, strip and readelf (install the patchelf and binutils packages)")
endif()

set(bundle "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(launcher "${bundle}/bin/calmport")
set(program "${bundle}/lib/libcalmport-main.so")
set(web_module "${bundle}/lib/libcalmport-web.so")

set(plugins)
foreach(plugin IN LISTS CALMPORT_BUNDLE_PLUGINS)
  set(from "${CALMPORT_BUNDLE_PLUGIN_DIR}/${plugin}")
  if(NOT EXISTS "${from}")
    message(FATAL_ERROR "Qt plugin ${from} is missing (see .ci/packages.txt)")
  endif()
  get_filename_component(type "${plugin}" DIRECTORY)
  file(INSTALL "${from}" DESTINATION "${bundle}/plugins/${type}" USE_SOURCE_PERMISSIONS)
  list(APPEND plugins "${bundle}/plugins/${plugin}")
endforeach()

file(STRINGS "${CALMPORT_BUNDLE_SYSTEM_LIBRARIES}" system_libraries REGEX "^[^#]")
file(GET_RUNTIME_DEPENDENCIES
  LIBRARIES "${program}"
  MODULES ${plugins} "${web_module}"
  PRE_EXCLUDE_REGEXES ${system_libraries}
  RESOLVED_DEPENDENCIES_VAR libraries
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  CONFLICTING_DEPENDENCIES_PREFIX conflicting)
if(unresolved)
  message(FATAL_ERROR "libraries not found: ${unresolved}")
endif()
if(conflicting_FILENAMES)
  message(FATAL_ERROR "libraries found in more than one place: ${conflicting_FILENAMES}")
endif()

# Each library is stored as a real file under the name the loader asks for: no links.
set(bundled)
foreach(library IN LISTS libraries)
  get_filename_component(name "${library}" NAME)
  file(REAL_PATH "${library}" real)
  file(INSTALL DESTINATION "${bundle}/lib" TYPE FILE RENAME "${name}" FILES "${real}")
  list(APPEND bundled "${bundle}/lib/${name}")
endforeach()

# Strip first: strip may undo what patchelf adds, never the other way round.
function(bundle_fix_up run_path)
  foreach(file IN LISTS ARGN)
    execute_process(COMMAND "${CALMPORT_STRIP}" --strip-unneeded "${file}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND "${CALMPORT_PATCHELF}" --set-rpath "${run_path}" "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endfunction()
# Stored under the name the loader asks for, found with the system's own libraries.
set(fallbacks)
foreach(library IN LISTS CALMPORT_BUNDLE_FALLBACKS)
  file(REAL_PATH "${library}" real)
  execute_process(COMMAND "${CALMPORT_READELF}" -d "${real}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dynamic MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
    message(FATAL_ERROR "${real} names no SONAME")
  endif()
  file(INSTALL DESTINATION "${bundle}/lib/fallback" TYPE FILE RENAME "${CMAKE_MATCH_1}" FILES "${real}")
  list(APPEND fallbacks "${bundle}/lib/fallback/${CMAKE_MATCH_1}")
endforeach()

# The launcher and the fallbacks find what they need on the system.
foreach(file IN LISTS launcher fallbacks)
  execute_process(COMMAND "${CALMPORT_STRIP}" --strip-unneeded "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
bundle_fix_up([[$ORIGIN]] "${program}" ${bundled} "${web_module}")
bundle_fix_up([[$ORIGIN/../../lib]] ${plugins})

# The libraries the bundle leaves to the system, each with the Debian package that brings it,
# for the launcher's message when one is missing. Only where dpkg knows them.
set(needed)
foreach(file IN LISTS launcher program bundled plugins fallbacks)
  execute_process(COMMAND "${CALMPORT_READELF}" -d "${file}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" lines "${dynamic}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" name "${line}")
    if(NOT EXISTS "${bundle}/lib/${name}")
      list(APPEND needed "${name}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES needed)
list(SORT needed)
set(packages "")
find_program(DPKG dpkg)
if(DPKG)
  foreach(name IN LISTS needed)
    execute_process(COMMAND "${DPKG}" -S "*/${name}" OUTPUT_VARIABLE owners ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND owners MATCHES "^([^:,]+)")
      string(APPEND packages "${name} ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
endif()
file(WRITE "${bundle}/lib/system-packages" "${packages}")
