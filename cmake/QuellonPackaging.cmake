# CPack: `cpack -G DEB` (in the build directory) builds quellon_<version>_<arch>.deb from the
# component "quellon"; the stand-in service is not packaged.
set(CPACK_PACKAGE_NAME quellon)
set(CPACK_PACKAGE_VENDOR "Tovrik")
set(CPACK_PACKAGE_CONTACT "quellon maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the host-hardening service")
set(CPACK_COMPONENT_QUELLON_DESCRIPTION
    "quellon drives the host-hardening service org.tovrik.Quellon on the D-Bus system bus: \
USB storage control and whitelist, application control, protected files, packages and \
programs, integrity measurement, kernel-module protection, process-behaviour alerts, \
three-administrator mode and the security baseline.")
set(CPACK_GENERATOR DEB)
# The catalogues install to an absolute path (/etc/quellon/lang): stage through DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL quellon)
set(CPACK_DEBIAN_QUELLON_PACKAGE_NAME quellon)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "logrotate")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")

# The catalogues are configuration: an administrator's edits survive upgrades.
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles
     "/etc/quellon/lang/lang.json\n/etc/quellon/lang/output.json\n")
set(CPACK_DEBIAN_QUELLON_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)

include(CPack)
