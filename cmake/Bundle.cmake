# The portable bundle: a folder that runs on any desktop distribution, made by
#   cmake --install <build> --component bundle --prefix <folder>/Calmport
# (scripts/bundle-archive.sh packs it). Kept out of the default install, so the .deb stays
# a plain /usr install linked against the distribution's Qt.
#
#   bin/calmport    a launcher that needs only the C library (src/app/launcher.cpp): loads
#                   lib/fallback/ where the system lacks those libraries, then the program,
#                   and names the package of a system library that is missing
#   bin/qt.conf     points Qt at the bundle's plugins instead of the system's
#   lib/libcalmport-main.so  the program, run path $ORIGIN
#   lib/            every library the program and the plugins load, except those the system
#                   must provide (cmake/bundle-system-libraries.txt says which and why)
#   lib/fallback/   system libraries a desktop may lack, used only where it does: the GL
#                   dispatch library libOpenGL.so.0 (Debian's libopengl0), which Qt's GUI
#                   library links; it needs libGLdispatch.so.0, which every system with the
#                   other GL libraries Qt needs (libEGL, libGLX) has
#   lib/system-packages  "<library> <Debian package>" for each system library loaded, read by
#                   the launcher to name what to install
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

find_library(CALMPORT_OPENGL_DISPATCH NAMES OpenGL libOpenGL.so.0 REQUIRED)

install(PROGRAMS $<TARGET_FILE:calmport_launcher> DESTINATION bin RENAME calmport COMPONENT bundle EXCLUDE_FROM_ALL)
install(TARGETS calmport_bundle_main LIBRARY DESTINATION lib COMPONENT bundle EXCLUDE_FROM_ALL)
# The web module (HTTPS for updates and usage events): only the bundle updates itself and
# sends usage events, so only the bundle carries it. It brings Qt Network and the TLS plugin.
install(TARGETS calmport-web LIBRARY DESTINATION lib COMPONENT bundle EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_BINARY_DIR}/Info.json DESTINATION . COMPONENT bundle EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/data/qt.conf DESTINATION bin COMPONENT bundle EXCLUDE_FROM_ALL)
# The tray's symbolic icons in an icon theme folder of the bundle's own, which its
# StatusNotifierItem names as IconThemePath.
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/app.calmport.Calmport-symbolic.svg ${CMAKE_SOURCE_DIR}/data/icons/app.calmport.Calmport-alert-symbolic.svg
  DESTINATION share/icons/hicolor/symbolic/apps COMPONENT bundle EXCLUDE_FROM_ALL)
install(CODE "
  set(CALMPORT_BUNDLE_PLUGIN_DIR \"${qt_plugin_dir}\")
  set(CALMPORT_BUNDLE_PLUGINS \"${CALMPORT_BUNDLE_PLUGINS}\")
  set(CALMPORT_BUNDLE_SYSTEM_LIBRARIES \"${CMAKE_SOURCE_DIR}/cmake/bundle-system-libraries.txt\")
  set(CALMPORT_PATCHELF \"${PATCHELF}\")
  set(CALMPORT_STRIP \"${CMAKE_STRIP}\")
  set(CALMPORT_READELF \"${CMAKE_READELF}\")
  set(CALMPORT_BUNDLE_FALLBACKS \"${CALMPORT_OPENGL_DISPATCH}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/BundleRuntime.cmake\")
  " COMPONENT bundle EXCLUDE_FROM_ALL)
