# .deb through CPack; the portable bundle (cmake/Bundle.cmake) is packed by scripts/bundle-archive.sh.
set(CPACK_PACKAGE_NAME "calmport")
set(CPACK_PACKAGE_VENDOR "Calmport")
set(CPACK_PACKAGE_CONTACT "Calmport team <team@${CALMPORT_WEB_HOST}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keep Bluetooth audio working from the system tray")
set(CPACK_PACKAGE_DESCRIPTION "Calmport watches PulseAudio or PipeWire and BlueZ and fixes a headset stuck in its\nlow-quality call mode, crackling sound and a Bluetooth stack that needs a restart.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A package built for another Debian release carries its name in the version ("+deb13"), so the
# two packages of one release differ in name, and apt orders them as the same upstream version.
set(CALMPORT_PACKAGE_SUFFIX "" CACHE STRING "Appended to the .deb's version, such as +deb13")
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}${CALMPORT_PACKAGE_SUFFIX}")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Neither the window system plugins nor libpulse (loaded once the icon is up) is a link-time
# dependency, but nothing shows or plays without them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libpulse0")
# Services it talks to at run time (not libraries, so shlibdeps cannot find them).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bluez, pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${CALMPORT_WEB_HOST}/")
include(CPack)
