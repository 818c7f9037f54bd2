# Run by `cmake --install` and cpack: the user unit names the program where
# this install puts it, so the unit is written now, not when the build is
# configured. MMS_UNIT_TEMPLATE, MMS_UNIT_FILE and MMS_BINDIR come from the
# install rule.
if(IS_ABSOLUTE "${MMS_BINDIR}")
  set(MMS_INSTALLED_PROGRAM "${MMS_BINDIR}/MmsScheduler")
else()
  set(MMS_INSTALLED_PROGRAM "${CMAKE_INSTALL_PREFIX}/${MMS_BINDIR}/MmsScheduler")
endif()
configure_file("${MMS_UNIT_TEMPLATE}" "${MMS_UNIT_FILE}" @ONLY)
# Debian keeps packaged user units in /usr/lib/systemd/user; a user's systemd
# looks under share/systemd/user of /usr/local and ~/.local, not under lib.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_dir lib/systemd/user)
else()
  set(unit_dir share/systemd/user)
endif()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${unit_dir}" TYPE FILE FILES "${MMS_UNIT_FILE}")
