# The install rules of the layout (InstallManifest.cpp names the same places; the manifest's tests
# install into a folder and check the two agree). Every rule has an absolute destination, so that
# `DESTDIR=<folder> cmake --install <build>` lays the whole table out under that folder, and a
# component per side: "HVKestrove" (the maker's) and "TolvaneLibrary" (the engine's). Programs find
# the frameworks through a run path relative to themselves ($ORIGIN), so an installed tree runs
# under any folder. A component not built yet has no rule here until it is built.
set(KESTROVE_PROGRAMS_DIR "/opt/hvkestrove")
set(KESTROVE_FRAMEWORKS_DIR "${KESTROVE_PROGRAMS_DIR}/Frameworks")
set(KESTROVE_UNITS_DIR "/etc/systemd/system")
set(KESTROVE_UDEV_RULES_DIR "/etc/udev/rules.d")
set(KESTROVE_POLKIT_ACTIONS_DIR "/usr/share/polkit-1/actions")
set(KESTROVE_BUS_POLICY_DIR "/usr/share/dbus-1/system.d")
set(KESTROVE_DESKTOP_ENTRIES_DIR "/usr/share/applications")
set(KESTROVE_AUTOSTART_DIR "/etc/xdg/autostart")

set(KESTROVE_DRIVE_FIREWIRE_VENDOR_ID "0x00f0c0" CACHE STRING "FireWire vendor id (24 bits, lower-case hex with 0x) of the maker's drives, for their udev rules")
string(TOLOWER "${KESTROVE_DRIVE_VENDOR_ID}" _usb_vendor)
string(REGEX REPLACE "^0x" "" KESTROVE_UDEV_USB_VENDOR "${_usb_vendor}")
foreach(_rules HVUSBHPDriver HV1394HPDriver)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/udev/${_rules}.rules.in ${CMAKE_CURRENT_BINARY_DIR}/udev/${_rules}.rules @ONLY)
endforeach()

set(_program_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_frameworks kestrove_platform_core kestrove_platform_plist kestrove_platform_fs kestrove_platform_ipc
                kestrove_platform_secrets kestrove_platform_ui TolvaneKit FerrowLogKit)
set(_programs HVDMService HVKestroveD TolvanedHelperTool brannock)
set_target_properties(${_frameworks} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(${_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/../Frameworks")
# The tool is installed twice: in libexec and beside the uninstaller's program in its bundle. It
# runs from a copy in a staging folder, where no relative run path leads to the frameworks, so the
# installed frameworks folder comes last.
set_target_properties(brannock PROPERTIES INSTALL_RPATH "$ORIGIN/../Frameworks;$ORIGIN/../../../Frameworks;${KESTROVE_FRAMEWORKS_DIR}")

# The maker's side.
install(TARGETS HVDMService RUNTIME DESTINATION ${KESTROVE_PROGRAMS_DIR}/bin PERMISSIONS ${_program_permissions} COMPONENT HVKestrove)
install(FILES ${PROJECT_BINARY_DIR}/drive-service/Info.plist DESTINATION ${KESTROVE_PROGRAMS_DIR}/bin COMPONENT HVKestrove)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/hvdmservice.service DESTINATION ${KESTROVE_UNITS_DIR} COMPONENT HVKestrove)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/polkit/com.hvkestrove.hvdmservice.policy DESTINATION ${KESTROVE_POLKIT_ACTIONS_DIR} COMPONENT HVKestrove)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/udev/HVUSBHPDriver.rules ${CMAKE_CURRENT_BINARY_DIR}/udev/HV1394HPDriver.rules
        DESTINATION ${KESTROVE_UDEV_RULES_DIR} COMPONENT HVKestrove)
# The application's desktop entry comes with the maker's side (the bundle itself is staged from the
# running application); the drive-status item's bundle and entries are beside its target.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/xdg/com.hvn.kestrove.desktop DESTINATION ${KESTROVE_DESKTOP_ENTRIES_DIR} COMPONENT HVKestrove)

# The privileged file tool comes with the application, which stages it from beside itself: it is in
# neither archive.
install(TARGETS brannock RUNTIME DESTINATION ${KESTROVE_PROGRAMS_DIR}/libexec PERMISSIONS ${_program_permissions} COMPONENT Application)

# The engine's side.
install(TARGETS ${_frameworks} LIBRARY DESTINATION ${KESTROVE_FRAMEWORKS_DIR} COMPONENT TolvaneLibrary)
install(FILES $<TARGET_FILE_DIR:TolvaneKit>/Info.plist DESTINATION ${KESTROVE_FRAMEWORKS_DIR} COMPONENT TolvaneLibrary)
install(TARGETS HVKestroveD RUNTIME DESTINATION ${KESTROVE_PROGRAMS_DIR}/bin PERMISSIONS ${_program_permissions} COMPONENT TolvaneLibrary)
install(TARGETS TolvanedHelperTool RUNTIME DESTINATION ${KESTROVE_PROGRAMS_DIR}/libexec PERMISSIONS ${_program_permissions} COMPONENT TolvaneLibrary)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/hvkestroved.service DESTINATION ${KESTROVE_UNITS_DIR} COMPONENT TolvaneLibrary)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/polkit/com.hvkestrove.daemon.policy ${PROJECT_SOURCE_DIR}/packaging/polkit/com.hvkestrove.helper.policy
        DESTINATION ${KESTROVE_POLKIT_ACTIONS_DIR} COMPONENT TolvaneLibrary)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/dbus/com.hvkestrove.VUDozivaDOD_TolvaneDaemonConnection.conf DESTINATION ${KESTROVE_BUS_POLICY_DIR} COMPONENT TolvaneLibrary)

# The two archives: each side installed into a tree of its own, its roots folded into the side's
# top folder (the programs root's bin/, libexec/ and Frameworks/, and the unit, rules and policy
# files at the top) as the install pairs copy them back, then zipped into the application's
# Resources.
set(KESTROVE_ARCHIVE_FOLDER ${PROJECT_BINARY_DIR}/app/Resources)
set(_archives)
foreach(_side HVKestrove TolvaneLibrary)
  set(_archive ${KESTROVE_ARCHIVE_FOLDER}/${_side}.zip)
  add_custom_command(OUTPUT ${_archive}
    COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DSIDE=${_side} -DSTAGE=${CMAKE_CURRENT_BINARY_DIR}/archive-stage
            -DARCHIVE=${_archive} -P ${CMAKE_CURRENT_LIST_DIR}/pack-archive.cmake
    DEPENDS ${_programs} ${_frameworks} ${CMAKE_CURRENT_LIST_DIR}/pack-archive.cmake ${CMAKE_CURRENT_LIST_DIR}/InstallRules.cmake
            TolvaneAgent TolvaneUIKit ${PROJECT_SOURCE_DIR}/packaging/xdg/com.hvn.kestrove.agent.desktop
            HVKestroveTraybeacon kestrove_traybeacon_strings HVUIKit kestrove_platform_disks
            HVKestroveUninstaller ${PROJECT_SOURCE_DIR}/packaging/xdg/com.hvn.kestroveuninstaller.desktop
            ${PROJECT_SOURCE_DIR}/packaging/xdg/com.hvn.kestrove.desktop ${PROJECT_SOURCE_DIR}/packaging/xdg/com.hvn.kestrovetraybeacon.desktop
            ${PROJECT_SOURCE_DIR}/packaging/systemd/hvdmservice.service ${PROJECT_SOURCE_DIR}/packaging/systemd/hvkestroved.service
    COMMENT "Packing ${_side}.zip"
    VERBATIM)
  list(APPEND _archives ${_archive})
endforeach()
add_custom_target(kestrove_component_archives ALL DEPENDS ${_archives})
