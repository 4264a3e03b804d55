# The portable bundle: a folder that runs on any desktop distribution, made by
#   cmake --install <build> --component bundle --prefix <folder>/Calmport
# (scripts/bundle-archive.sh packs it). Kept out of the default install, so the .deb stays
# a plain /usr install linked against the distribution's Qt.
#
#   bin/calmport    run path $ORIGIN/../lib
#   bin/qt.conf     points Qt at the bundle's plugins instead of the system's
#   lib/            every library calmport and the plugins load, except those the system must
#                   provide (cmake/bundle-system-libraries.txt says which and why)
#   plugins/<type>/ the Qt plugins below, run path $ORIGIN/../../lib
#   Info.json       the bundle's identity
#
# Plugins: the X11 and Wayland platforms (with GL integration, the xdg-shell and the
# client-side decorations Wayland desktops need), offscreen for machines without a display,
# compose and IBus text input, and the OpenSSL backend for HTTPS. No image-format or
# icon-engine plugins: every icon is painted in code and PNG is built into Qt. No platform
# theme: the only one Qt ships here is the GTK one, which needs the system's GTK.
set(CALMPORT_BUNDLE_PLUGINS
  platforms/libqxcb.so
  platforms/libqwayland-generic.so
  platforms/libqwayland-egl.so
  platforms/libqoffscreen.so
  xcbglintegrations/libqxcb-glx-integration.so
  xcbglintegrations/libqxcb-egl-integration.so
  wayland-shell-integration/libxdg-shell.so
  wayland-decoration-client/libbradient.so
  wayland-graphics-integration-client/libqt-plugin-wayland-egl.so
  platforminputcontexts/libcomposeplatforminputcontextplugin.so
  platforminputcontexts/libibusplatforminputcontextplugin.so
  tls/libqopensslbackend.so)

set(qt_plugin_dir "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
find_program(PATCHELF patchelf)

install(TARGETS calmport RUNTIME DESTINATION bin COMPONENT bundle EXCLUDE_FROM_ALL)
# The web module (HTTPS for updates and usage events): only the bundle updates itself and
# sends usage events, so only the bundle carries it. It brings Qt Network and the TLS plugin.
install(TARGETS calmport-web LIBRARY DESTINATION lib COMPONENT bundle EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_BINARY_DIR}/Info.json DESTINATION . COMPONENT bundle EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/data/qt.conf DESTINATION bin COMPONENT bundle EXCLUDE_FROM_ALL)
install(CODE "
  set(CALMPORT_BUNDLE_PLUGIN_DIR \"${qt_plugin_dir}\")
  set(CALMPORT_BUNDLE_PLUGINS \"${CALMPORT_BUNDLE_PLUGINS}\")
  set(CALMPORT_BUNDLE_SYSTEM_LIBRARIES \"${CMAKE_SOURCE_DIR}/cmake/bundle-system-libraries.txt\")
  set(CALMPORT_PATCHELF \"${PATCHELF}\")
  set(CALMPORT_STRIP \"${CMAKE_STRIP}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/BundleRuntime.cmake\")
  " COMPONENT bundle EXCLUDE_FROM_ALL)
