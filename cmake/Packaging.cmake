# The Debian package corvane-lumeport_<version>_amd64.deb (CPack's DEB
# generator): the install rules of cmake/Install.cmake under
# CMAKE_INSTALL_PREFIX, the package's documentation and its maintainer
# scripts. scripts/package.sh builds it with the settings a package needs.

set(LUMEPORT_PACKAGE_MAINTAINER "Corvane Lumeport Maintainers <lumeport@corvane.com>"
    CACHE STRING "Maintainer field of the Debian package")

set(LUMEPORT_DEBIAN_FILES ${CMAKE_SOURCE_DIR}/resources/packaging/debian)
set(LUMEPORT_DEBIAN_GENERATED ${CMAKE_BINARY_DIR}/generated/debian)
set(LUMEPORT_PACKAGE_DOC_DIR /usr/share/doc/corvane-lumeport)

# The changelog's date follows SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP LUMEPORT_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP LUMEPORT_PACKAGE_YEAR "%Y" UTC)
configure_file(${LUMEPORT_DEBIAN_FILES}/copyright.in ${LUMEPORT_DEBIAN_GENERATED}/copyright @ONLY)
configure_file(${LUMEPORT_DEBIAN_FILES}/changelog.in ${LUMEPORT_DEBIAN_GENERATED}/changelog @ONLY)
# prerm runs the V4L2 device's script at its installed place.
configure_file(${LUMEPORT_DEBIAN_FILES}/prerm.in ${LUMEPORT_DEBIAN_GENERATED}/prerm @ONLY)
# Debian wants the changelog compressed with gzip -9 and no file name or time
# in the header (-n), so that the same text gives the same bytes.
add_custom_command(OUTPUT ${LUMEPORT_DEBIAN_GENERATED}/changelog.gz
                   COMMAND gzip -9nc ${LUMEPORT_DEBIAN_GENERATED}/changelog > ${LUMEPORT_DEBIAN_GENERATED}/changelog.gz
                   DEPENDS ${LUMEPORT_DEBIAN_GENERATED}/changelog
                   VERBATIM)
add_custom_target(lumeport-package-changelog ALL DEPENDS ${LUMEPORT_DEBIAN_GENERATED}/changelog.gz)
install(FILES ${LUMEPORT_DEBIAN_GENERATED}/copyright ${LUMEPORT_DEBIAN_GENERATED}/changelog.gz
        DESTINATION ${LUMEPORT_PACKAGE_DOC_DIR})

# The manual pages of the commands the package links into /usr/bin,
# compressed the same way.
set(LUMEPORT_MANUALS corvane-lumeport lumeport-camera-probe corvane-lumeport-uninstaller)
set(manual_files)
foreach(manual ${LUMEPORT_MANUALS})
  set(source ${CMAKE_SOURCE_DIR}/resources/packaging/man/${manual}.1)
  set(compressed ${CMAKE_BINARY_DIR}/generated/man/${manual}.1.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/man
                     COMMAND gzip -9nc ${source} > ${compressed}
                     DEPENDS ${source}
                     VERBATIM)
  list(APPEND manual_files ${compressed})
endforeach()
add_custom_target(lumeport-package-manuals ALL DEPENDS ${manual_files})
install(FILES ${manual_files} DESTINATION /usr/share/man/man1)

# The package lives in /opt on purpose (see the file).
install(FILES ${LUMEPORT_DEBIAN_FILES}/lintian-overrides DESTINATION /usr/share/lintian/overrides
        RENAME corvane-lumeport)

# Files under /etc belong to the administrator once installed.
file(WRITE ${LUMEPORT_DEBIAN_GENERATED}/conffiles.tmp "${LUMEPORT_AUTOSTART_DIR}/${LUMEPORT_APP_ID}.desktop\n")
file(COPY_FILE ${LUMEPORT_DEBIAN_GENERATED}/conffiles.tmp ${LUMEPORT_DEBIAN_GENERATED}/conffiles ONLY_IF_DIFFERENT)
file(REMOVE ${LUMEPORT_DEBIAN_GENERATED}/conffiles.tmp)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-lumeport)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_CONTACT ${LUMEPORT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Corvane camera as a webcam on PipeWire")
set(CPACK_PACKAGE_DESCRIPTION
    "Corvane Lumeport turns a Corvane interchangeable-lens camera, connected by USB
or through the network (PTP/IP), into the webcam Corvane Lumeport that any
PipeWire video application can select. With v4l2loopback installed, it is
also the V4L2 camera device Corvane Lumeport for the programs that read only
/dev/video*. While the camera cannot give live view, a status screen tells
why.
.
The package holds the background application, the camera extension that
publishes the virtual camera, and the uninstaller.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_FILE_NAME "corvane-lumeport_${PROJECT_VERSION}_amd64")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME corvane-lumeport)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LUMEPORT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from dpkg-shlibdeps; the rest is what the programs run:
# the PipeWire server, and pkexec for the uninstaller's administrator rights.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pipewire (>= 0.3.48), pkexec")
# Browsers reach cameras through the desktop portal's camera access; the
# V4L2 camera device needs the v4l2loopback module (built by DKMS).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wireplumber | pipewire-media-session, xdg-desktop-portal, v4l2loopback-dkms")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pipewire-v4l2, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${LUMEPORT_DEBIAN_FILES}/postinst
    ${LUMEPORT_DEBIAN_GENERATED}/prerm
    ${LUMEPORT_DEBIAN_FILES}/postrm
    ${LUMEPORT_DEBIAN_GENERATED}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
