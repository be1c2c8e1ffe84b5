# Runs at install time: writes the files whose text names install paths, for the prefix of this
# install. Under the prefix /usr the settings go to /etc, as Debian has them; under any other
# prefix to <prefix>/etc.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(sysconf "/etc")
else()
  set(sysconf "${prefix}/etc")
endif()
set(TREEKEEPER_BINDIR "${prefix}/${TREEKEEPER_BINDIR_NAME}")
set(TREEKEEPER_CONFIG_DIR "${sysconf}/treekeeper")
set(TREEKEEPER_DATADIR "${prefix}/share/treekeeper")
set(TREEKEEPER_LIBEXECDIR "${prefix}/libexec/treekeeper")

# Writes `template` with the paths filled in to `directory`/`name` (by way of a scratch copy at
# the same path, so that two files of one name in different folders stay apart).
function(treekeeper_put template directory name)
  configure_file("${template}" "${TREEKEEPER_SCRATCH}${directory}/${name}" @ONLY)
  file(INSTALL "${TREEKEEPER_SCRATCH}${directory}/${name}" DESTINATION "${directory}")
endfunction()

treekeeper_put("${TREEKEEPER_PACKAGING}/treekeeper@.service.in" "${prefix}/lib/systemd/system"
               "treekeeper@.service")
treekeeper_put("${TREEKEEPER_PACKAGING}/treekeeper-user@.service.in" "${prefix}/lib/systemd/user"
               "treekeeper@.service")
treekeeper_put("${TREEKEEPER_PACKAGING}/example.env.in" "${TREEKEEPER_CONFIG_DIR}" "example.env")
treekeeper_put("${TREEKEEPER_PACKAGING}/containment.conf.in" "${TREEKEEPER_DATADIR}" "containment.conf")
# The check before every start, and the maintainer scripts' way into users' service managers.
file(INSTALL "${TREEKEEPER_PACKAGING}/prepare-instance" "${TREEKEEPER_PACKAGING}/user-systemctl"
     DESTINATION "${TREEKEEPER_LIBEXECDIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
if(TREEKEEPER_INSTALL_LOGROTATE)
  file(INSTALL "${TREEKEEPER_PACKAGING}/logrotate.conf"
       DESTINATION "${sysconf}/logrotate.d" RENAME treekeeper)
endif()

configure_file("${TREEKEEPER_MANPAGE}" "${TREEKEEPER_SCRATCH}/treekeeper.8" @ONLY)
execute_process(COMMAND gzip -9n -c "${TREEKEEPER_SCRATCH}/treekeeper.8"
                OUTPUT_FILE "${TREEKEEPER_SCRATCH}/treekeeper.8.gz" COMMAND_ERROR_IS_FATAL ANY)
file(INSTALL "${TREEKEEPER_SCRATCH}/treekeeper.8.gz"
     DESTINATION "${prefix}/${TREEKEEPER_MANDIR_NAME}/man8")
