# The Debian packages, built from the install components by CPack (in the build directory):
#
#   cpack -G DEB       quellon_<version>_<arch>.deb      (component quellon: the tool)
#                      quellon-sim_<version>_<arch>.deb  (component sim: the stand-in service)
#
# Each package takes everything its component installs. The texts that Debian asks for (the
# copyright, the changelog, the descriptions and the maintainer scripts) are in dist/deb.
set(QUELLON_DEB_DIR ${CMAKE_SOURCE_DIR}/dist/deb)

set(CPACK_PACKAGE_NAME quellon)
set(CPACK_PACKAGE_VENDOR "Quellon Developers")
set(CPACK_PACKAGE_CONTACT "Quellon Developers <quellon-devel@tovrik.org>")
set(CPACK_GENERATOR DEB)
# The catalogues and the log directory install to absolute paths: stage through DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL quellon sim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE quellon)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A description file holds the synopsis on its first line, then the long description.
function(quellon_deb_description component file)
  file(READ ${QUELLON_DEB_DIR}/${file} text)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${text}" PARENT_SCOPE)
endfunction()

# A maintainer script of dist/deb (PACKAGE.SCRIPT) staged as SCRIPT of the package's control
# files, executable; its path is appended to the list named OUT.
function(quellon_deb_script package script out)
  set(staged ${CMAKE_BINARY_DIR}/debian/${package}/${script})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/debian/${package})
  file(COPY_FILE ${QUELLON_DEB_DIR}/${package}.${script} ${staged} ONLY_IF_DIFFERENT)
  file(CHMOD ${staged} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
  set(${out} ${${out}} ${staged} PARENT_SCOPE)
endfunction()

# The tool.
set(CPACK_DEBIAN_QUELLON_PACKAGE_NAME quellon)
set(CPACK_DEBIAN_QUELLON_PACKAGE_DEPENDS "logrotate")
set(CPACK_DEBIAN_QUELLON_PACKAGE_RECOMMENDS "bash-completion")
quellon_deb_description(quellon quellon.description)
# The catalogues are configuration: an administrator's edits survive upgrades. The postrm
# removes on purge what the tool created.
set(_control ${CMAKE_BINARY_DIR}/debian/quellon)
file(WRITE ${_control}/conffiles "/etc/quellon/lang/lang.json\n/etc/quellon/lang/output.json\n")
set(CPACK_DEBIAN_QUELLON_PACKAGE_CONTROL_EXTRA ${_control}/conffiles)
quellon_deb_script(quellon postrm CPACK_DEBIAN_QUELLON_PACKAGE_CONTROL_EXTRA)
set(CPACK_DEBIAN_QUELLON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The stand-in service.
set(CPACK_DEBIAN_SIM_PACKAGE_NAME quellon-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "adduser, default-dbus-system-bus | dbus-system-bus")
set(CPACK_DEBIAN_SIM_PACKAGE_SUGGESTS "quellon")
quellon_deb_description(sim quellon-sim.description)
# The postinst makes the stand-in's system user and the administrators' group, the postrm
# removes them on purge; the prerm stops the running stand-in before its binary goes.
set(CPACK_DEBIAN_SIM_PACKAGE_CONTROL_EXTRA "")
foreach(script postinst prerm postrm)
  quellon_deb_script(quellon-sim ${script} CPACK_DEBIAN_SIM_PACKAGE_CONTROL_EXTRA)
endforeach()
set(CPACK_DEBIAN_SIM_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
