# Install rules: the three bundles under CMAKE_INSTALL_PREFIX, laid out as
# they are staged in the build tree, and the files of the desktop around
# them (menu and autostart entries, the systemd user unit, the udev rule
# for USB cameras, the AppStream metadata that names the cameras it serves,
# links in /usr/bin to the programs a user types, and the V4L2 device: the
# system unit that adds it at boot and the session manager's rules that
# keep it out of PipeWire's camera list).
#
#   <prefix>/corvane-lumeport/                    info.json, bin/ (with the camera probe), resources/
#       systemextensions/<extension identifier>/  info.json, bin/, resources/
#   <prefix>/corvane-lumeport-uninstaller/        info.json, bin/, resources/
#
# Each info.json carries the project version (cmake/Lumeport.cmake writes
# it), so the extension installed with the application reports the version
# the application ships.

# The uninstaller is started from its menu entry at its installed place.
set(LUMEPORT_INSTALLED_UNINSTALLER_EXECUTABLE
    ${CMAKE_INSTALL_PREFIX}/corvane-lumeport-uninstaller/bin/corvane-lumeport-uninstaller)

set(LUMEPORT_APPLICATIONS_DIR /usr/share/applications CACHE PATH "Where menu entries are installed")
set(LUMEPORT_METAINFO_DIR /usr/share/metainfo CACHE PATH "Where AppStream metadata is installed")
set(LUMEPORT_AUTOSTART_DIR /etc/xdg/autostart CACHE PATH "Where the session's autostart entries are installed")
set(LUMEPORT_SYSTEMD_USER_UNIT_DIR /usr/lib/systemd/user CACHE PATH "Where systemd user units are installed")
# The user unit that runs the background application where the session has
# a systemd user manager; the autostart entry starts it.
set(LUMEPORT_APP_UNIT corvane-lumeport.service)
# Debian 12 keeps the rules of packages in /lib/udev/rules.d.
set(LUMEPORT_UDEV_RULES_DIR /lib/udev/rules.d CACHE PATH "Where udev rules are installed")
set(LUMEPORT_COMMANDS_DIR /usr/bin CACHE PATH "Where the links that put the programs on the PATH are installed")
# The session manager's policy script for the virtual camera, and the
# configuration fragment in WirePlumber 0.4's drop-in folder that loads it.
set(LUMEPORT_WIREPLUMBER_SCRIPT_DIR /usr/share/corvane-lumeport/wireplumber
    CACHE PATH "Where the WirePlumber policy script is installed")
set(LUMEPORT_WIREPLUMBER_POLICY_DIR /usr/share/wireplumber/policy.lua.d
    CACHE PATH "Where WirePlumber reads the fragments of its policy configuration")

# The V4L2 camera device: a oneshot system unit runs the script of the
# application bundle's resources at boot (resources/packaging), and rules
# for WirePlumber 0.4 (Lua, main.lua.d) and 0.5 (wireplumber.conf.d) keep
# the loopback device from showing as a second camera.
set(LUMEPORT_SYSTEMD_SYSTEM_UNIT_DIR /lib/systemd/system CACHE PATH "Where systemd system units are installed")
set(LUMEPORT_V4L2LOOPBACK_UNIT corvane-lumeport-v4l2loopback.service)
set(LUMEPORT_V4L2LOOPBACK_SCRIPT
    ${CMAKE_INSTALL_PREFIX}/corvane-lumeport/resources/corvane-lumeport-v4l2loopback.sh)
set(LUMEPORT_WIREPLUMBER_MAIN_DIR /usr/share/wireplumber/main.lua.d
    CACHE PATH "Where WirePlumber 0.4 reads the fragments of its main configuration")
set(LUMEPORT_WIREPLUMBER_CONF_DIR /usr/share/wireplumber/wireplumber.conf.d
    CACHE PATH "Where WirePlumber 0.5 reads its configuration fragments")
set(LUMEPORT_WIREPLUMBER_V4L2_RULE 60-corvane-lumeport-v4l2)

# The paths go into desktop entries and shell scripts unquoted.
if(NOT CMAKE_INSTALL_PREFIX MATCHES "^/[A-Za-z0-9/._+-]*$")
  message(FATAL_ERROR "The install prefix '${CMAKE_INSTALL_PREFIX}' must be an absolute path of letters, digits and /._+-")
endif()

set(LUMEPORT_PACKAGING_FILES ${CMAKE_SOURCE_DIR}/resources/packaging)
set(LUMEPORT_PACKAGING_GENERATED ${CMAKE_BINARY_DIR}/generated/packaging)

# Configured with the fixed location the programs were built with, which
# an installation must match (see the check below).
configure_file(${LUMEPORT_PACKAGING_FILES}/corvane-lumeport.desktop.in
               ${LUMEPORT_PACKAGING_GENERATED}/applications/${LUMEPORT_APP_ID}.desktop @ONLY)
configure_file(${LUMEPORT_PACKAGING_FILES}/corvane-lumeport-autostart.desktop.in
               ${LUMEPORT_PACKAGING_GENERATED}/autostart/${LUMEPORT_APP_ID}.desktop @ONLY)
configure_file(${LUMEPORT_PACKAGING_FILES}/corvane-lumeport.service.in
               ${LUMEPORT_PACKAGING_GENERATED}/systemd/${LUMEPORT_APP_UNIT} @ONLY)
configure_file(${LUMEPORT_PACKAGING_FILES}/corvane-lumeport-v4l2loopback.service.in
               ${LUMEPORT_PACKAGING_GENERATED}/systemd-system/${LUMEPORT_V4L2LOOPBACK_UNIT} @ONLY)
# The release date follows SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP LUMEPORT_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${LUMEPORT_PACKAGING_FILES}/corvane-lumeport.metainfo.xml.in
               ${LUMEPORT_PACKAGING_GENERATED}/metainfo/${LUMEPORT_APP_ID}.metainfo.xml @ONLY)
set(LUMEPORT_WIREPLUMBER_FILES ${CMAKE_SOURCE_DIR}/src/platform/pipewire/extension/wireplumber)
set(LUMEPORT_WIREPLUMBER_SCRIPT ${LUMEPORT_WIREPLUMBER_SCRIPT_DIR}/camera-format-streams.lua)
# The fragment loads itself as the script that runs the policy script
# protected, so it names its own installed place.
set(LUMEPORT_WIREPLUMBER_FRAGMENT ${LUMEPORT_WIREPLUMBER_POLICY_DIR}/60-corvane-lumeport.lua)
configure_file(${LUMEPORT_WIREPLUMBER_FILES}/60-corvane-lumeport.lua.in
               ${LUMEPORT_PACKAGING_GENERATED}/wireplumber/60-corvane-lumeport.lua @ONLY)
configure_file(${LUMEPORT_PACKAGING_FILES}/corvane-lumeport-uninstaller.desktop.in
               ${LUMEPORT_PACKAGING_GENERATED}/applications/${LUMEPORT_UNINSTALLER_ID}.desktop @ONLY)

# The programs know the background application's location from the build
# (the uninstaller launches it there, the extension admits only it to its
# sink). An installation anywhere else would be broken, so it is refused
# before any file is installed: this file is included ahead of the rooms.
install(CODE "
  set(expected \"\${CMAKE_INSTALL_PREFIX}/corvane-lumeport/bin/corvane-lumeport\")
  if(NOT \"${LUMEPORT_APP_EXECUTABLE_PATH}\" STREQUAL expected)
    message(FATAL_ERROR \"This build points at the background application in ${LUMEPORT_APP_EXECUTABLE_PATH}, \"
                        \"not at \${expected}: configure with -DLUMEPORT_APP_EXECUTABLE_PATH=\${expected} \"
                        \"(scripts/package.sh does).\")
  endif()
")

# Bundle folders: info.json and resources/ as staged, the program built into bin/.
function(lumeport_install_bundle staged destination target)
  install(FILES ${staged}/info.json DESTINATION ${destination})
  install(DIRECTORY ${staged}/resources DESTINATION ${destination}
          PATTERN "*.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                     WORLD_READ WORLD_EXECUTE)
  install(TARGETS ${target} RUNTIME DESTINATION ${destination}/bin)
endfunction()

# Runs once every room has defined its targets: this file is included before
# the rooms, and the uninstaller's program is itself defined by a deferred
# call, so the rules are deferred behind everything queued by then.
function(lumeport_install_bundles)
  foreach(target corvane-lumeport lumeport-camera-extension corvane-lumeport-uninstaller)
    if(NOT TARGET ${target})
      message(STATUS "Install rules are incomplete: ${target} is not built in this configuration")
    endif()
  endforeach()
  if(TARGET corvane-lumeport)
    lumeport_install_bundle(${LUMEPORT_APP_BUNDLE_DIR} corvane-lumeport corvane-lumeport)
  endif()
  # The camera probe ships beside the application: it shows what a camera
  # does when live view will not start.
  if(TARGET lumeport-camera-probe)
    install(TARGETS lumeport-camera-probe RUNTIME DESTINATION corvane-lumeport/bin)
  endif()
  if(TARGET lumeport-camera-extension)
    lumeport_install_bundle(${LUMEPORT_EXTENSION_BUNDLE_DIR}
                            corvane-lumeport/systemextensions/${LUMEPORT_EXTENSION_ID} lumeport-camera-extension)
  endif()
  if(TARGET corvane-lumeport-uninstaller)
    lumeport_install_bundle(${LUMEPORT_UNINSTALLER_BUNDLE_DIR} corvane-lumeport-uninstaller
                            corvane-lumeport-uninstaller)
  endif()
  # The commands on the PATH are links to the programs in their bundles:
  # a program started through one still runs from its bundle (its fixed
  # location, which the extension admits to its sink).
  set(links ${CMAKE_BINARY_DIR}/generated/commands)
  file(MAKE_DIRECTORY ${links})
  foreach(command corvane-lumeport/bin/corvane-lumeport corvane-lumeport/bin/lumeport-camera-probe
                  corvane-lumeport-uninstaller/bin/corvane-lumeport-uninstaller)
    get_filename_component(target ${command} NAME)
    if(TARGET ${target})
      file(CREATE_LINK ${CMAKE_INSTALL_PREFIX}/${command} ${links}/${target} SYMBOLIC)
      install(FILES ${links}/${target} DESTINATION ${LUMEPORT_COMMANDS_DIR})
    endif()
  endforeach()
endfunction()
function(lumeport_defer_install_bundles)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lumeport_install_bundles)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lumeport_defer_install_bundles)

install(FILES ${LUMEPORT_PACKAGING_GENERATED}/applications/${LUMEPORT_APP_ID}.desktop
              ${LUMEPORT_PACKAGING_GENERATED}/applications/${LUMEPORT_UNINSTALLER_ID}.desktop
        DESTINATION ${LUMEPORT_APPLICATIONS_DIR})
install(FILES ${LUMEPORT_PACKAGING_GENERATED}/metainfo/${LUMEPORT_APP_ID}.metainfo.xml
        DESTINATION ${LUMEPORT_METAINFO_DIR})
install(FILES ${LUMEPORT_PACKAGING_GENERATED}/autostart/${LUMEPORT_APP_ID}.desktop
        DESTINATION ${LUMEPORT_AUTOSTART_DIR})
install(FILES ${LUMEPORT_PACKAGING_GENERATED}/systemd/${LUMEPORT_APP_UNIT}
        DESTINATION ${LUMEPORT_SYSTEMD_USER_UNIT_DIR})
install(FILES ${LUMEPORT_PACKAGING_FILES}/70-lumeport-still-image-cameras.rules
        DESTINATION ${LUMEPORT_UDEV_RULES_DIR})
install(FILES ${LUMEPORT_WIREPLUMBER_FILES}/camera-format-streams.lua DESTINATION ${LUMEPORT_WIREPLUMBER_SCRIPT_DIR})
install(FILES ${LUMEPORT_PACKAGING_GENERATED}/wireplumber/60-corvane-lumeport.lua
        DESTINATION ${LUMEPORT_WIREPLUMBER_POLICY_DIR})
install(FILES ${LUMEPORT_PACKAGING_GENERATED}/systemd-system/${LUMEPORT_V4L2LOOPBACK_UNIT}
        DESTINATION ${LUMEPORT_SYSTEMD_SYSTEM_UNIT_DIR})
install(FILES ${LUMEPORT_PACKAGING_FILES}/wireplumber/${LUMEPORT_WIREPLUMBER_V4L2_RULE}.lua
        DESTINATION ${LUMEPORT_WIREPLUMBER_MAIN_DIR})
install(FILES ${LUMEPORT_PACKAGING_FILES}/wireplumber/${LUMEPORT_WIREPLUMBER_V4L2_RULE}.conf
        DESTINATION ${LUMEPORT_WIREPLUMBER_CONF_DIR})
