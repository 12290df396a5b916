# The D-Bus interface files of the hardening service, one per interface
# (org.tovrik.Quellon.<Name>.xml, standard introspection XML).
#
# The stand-in writes them at build time from its own table of methods and signals
# (quellon-sim --print-interfaces DIR), the same table that its dispatch and its introspection
# answers come from, so the files always describe what the service answers. They are installed
# with the stand-in (component sim) where D-Bus tools look for interface files.
#
# docs/dbus keeps a copy for readers; the test dbus_interfaces_committed fails when that copy
# differs from the generated files, and the target dbus-interfaces-update refreshes it.

set(QUELLON_INTERFACES_DIR ${CMAKE_BINARY_DIR}/dbus-interfaces)
set(QUELLON_INTERFACES_STAMP ${CMAKE_BINARY_DIR}/dbus-interfaces.stamp)

# The directory is written afresh, so that an interface the service no longer has leaves no
# file behind.
add_custom_command(
  OUTPUT ${QUELLON_INTERFACES_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUELLON_INTERFACES_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUELLON_INTERFACES_DIR}
  COMMAND quellon-sim --print-interfaces ${QUELLON_INTERFACES_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${QUELLON_INTERFACES_STAMP}
  DEPENDS quellon-sim
  COMMENT "Writing the D-Bus interface files of the stand-in service")
add_custom_target(dbus-interfaces ALL DEPENDS ${QUELLON_INTERFACES_STAMP})

add_custom_target(dbus-interfaces-update
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_SOURCE_DIR}/docs/dbus
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${QUELLON_INTERFACES_DIR} ${CMAKE_SOURCE_DIR}/docs/dbus
  DEPENDS dbus-interfaces
  COMMENT "Copying the generated D-Bus interface files to docs/dbus")

install(DIRECTORY ${QUELLON_INTERFACES_DIR}/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces
        COMPONENT sim EXCLUDE_FROM_ALL
        FILES_MATCHING PATTERN "*.xml")

if(QUELLON_TESTS)
  add_test(NAME dbus_interfaces_committed
           COMMAND diff -ru ${CMAKE_SOURCE_DIR}/docs/dbus ${QUELLON_INTERFACES_DIR})
endif()

# The table itself, in process.
if(QUELLON_TESTS)
  find_package(GTest REQUIRED)
  add_executable(sim_contract_table_test ${CMAKE_SOURCE_DIR}/tests/sim/contract_table_test.cpp
                 ${CMAKE_SOURCE_DIR}/sim/core_contract.cpp ${CMAKE_SOURCE_DIR}/sim/core_codec.cpp
                 ${CMAKE_SOURCE_DIR}/sim/core_model.cpp)
  target_include_directories(sim_contract_table_test PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(sim_contract_table_test PRIVATE PkgConfig::SYSTEMD GTest::gtest
                        GTest::gtest_main)
  add_test(NAME sim_contract_table_test COMMAND sim_contract_table_test)
endif()
