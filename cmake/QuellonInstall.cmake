# What `cmake --install` places.
#
# Component "quellon" (the default component of this project, and the .deb):
#   sbin/quellon, /etc/quellon/lang/{lang,output}.json, the bash completion "quellon" in
#   bash-completion's directory (loaded on demand), and the man page quellon(8).
# Component "sim" (installed only when asked for: cmake --install BUILD --component sim):
#   the stand-in hardening service sbin/quellon-sim, its system-bus policy and the
#   configuration of a private bus for trying the tool without the real service.

# bash-completion's directory for on-demand completions, taken relative to its prefix so that
# it follows ours (/usr/share/bash-completion/completions for a /usr install).
set(_completions_relative ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
pkg_get_variable(_bc_prefix bash-completion prefix)
pkg_get_variable(_bc_dir bash-completion completionsdir)
if(_bc_prefix AND _bc_dir)
  string(REGEX REPLACE "/+$" "" _bc_prefix "${_bc_prefix}")
  string(FIND "${_bc_dir}" "${_bc_prefix}/" _at)
  if(_at EQUAL 0)
    string(LENGTH "${_bc_prefix}/" _length)
    string(SUBSTRING "${_bc_dir}" ${_length} -1 _completions_relative)
  endif()
endif()
set(QUELLON_BASH_COMPLETION_DIR "${_completions_relative}" CACHE STRING
    "Install directory of the bash completion file (relative to the prefix or absolute)")

# The completion script comes from the command table itself through a small build-time
# program, so the installed file always matches the binary.
add_executable(quellon-gen-completion ${CMAKE_SOURCE_DIR}/cmake/gen_completion.cpp)
target_link_libraries(quellon-gen-completion PRIVATE quellon_core)
set(QUELLON_COMPLETION_FILE ${CMAKE_BINARY_DIR}/completion/quellon)
add_custom_command(
  OUTPUT ${QUELLON_COMPLETION_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/completion
  COMMAND quellon-gen-completion ${QUELLON_COMPLETION_FILE}
  DEPENDS quellon-gen-completion
  COMMENT "Generating the bash completion script")
add_custom_target(quellon-completion ALL DEPENDS ${QUELLON_COMPLETION_FILE})
install(FILES ${QUELLON_COMPLETION_FILE} DESTINATION ${QUELLON_BASH_COMPLETION_DIR}
        COMPONENT quellon)

# The man page is written in scdoc's light markup (docs/quellon.8.scd).
find_program(SCDOC scdoc)
if(SCDOC)
  set(QUELLON_MAN_PAGE ${CMAKE_BINARY_DIR}/docs/quellon.8)
  add_custom_command(
    OUTPUT ${QUELLON_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/docs
    COMMAND ${SCDOC} < ${CMAKE_SOURCE_DIR}/docs/quellon.8.scd > ${QUELLON_MAN_PAGE}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/quellon.8.scd
    COMMENT "Generating the man page quellon(8)")
  add_custom_target(quellon-man ALL DEPENDS ${QUELLON_MAN_PAGE})
  install(FILES ${QUELLON_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT quellon)
else()
  message(WARNING "scdoc not found (scripts/install-deps.sh installs it): no man page")
endif()

# The stand-in service, never installed by default.
install(TARGETS quellon-sim RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR}
        COMPONENT sim EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/sim/org.tovrik.Quellon.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d COMPONENT sim EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/sim/private-bus.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quellon-sim COMPONENT sim EXCLUDE_FROM_ALL)
