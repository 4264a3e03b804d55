# Install-time part of the bundle (see Bundle.cmake): copies the Qt plugins and every library
# they and bin/calmport load into the bundle, points their run paths at lib/ and strips them.
# Expects CALMPORT_BUNDLE_PLUGIN_DIR, CALMPORT_BUNDLE_PLUGINS, CALMPORT_BUNDLE_SYSTEM_LIBRARIES,
# CALMPORT_PATCHELF and CALMPORT_STRIP.
if(NOT CALMPORT_PATCHELF OR NOT CALMPORT_STRIP)
  message(FATAL_ERROR "the bundle needs patchelf and strip (install the patchelf and binutils packages)")
endif()

set(bundle "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(program "${bundle}/bin/calmport")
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
  EXECUTABLES "${program}"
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
bundle_fix_up([[$ORIGIN/../lib]] "${program}")
bundle_fix_up([[$ORIGIN]] ${bundled} "${web_module}")
bundle_fix_up([[$ORIGIN/../../lib]] ${plugins})
