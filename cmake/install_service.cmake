cmake_policy(VERSION 3.25)
# Runs at install time, when the prefix is known (cmake --install --prefix, or /usr for the
# Debian package): the unit names the binary, the defaults file and the README where this
# prefix puts them. Set before: TANDOR_PACKAGING, TANDOR_BINDIR, TANDOR_DOCDIR, TANDOR_STAGING.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconfdir /etc)
else()
  set(sysconfdir ${CMAKE_INSTALL_PREFIX}/etc)
endif()

file(READ ${TANDOR_PACKAGING}/tandor-server.service.in unit)
string(REPLACE "@bindir@" "${CMAKE_INSTALL_PREFIX}/${TANDOR_BINDIR}" unit "${unit}")
string(REPLACE "@docdir@" "${CMAKE_INSTALL_PREFIX}/${TANDOR_DOCDIR}" unit "${unit}")
string(REPLACE "@sysconfdir@" "${sysconfdir}" unit "${unit}")
file(WRITE ${TANDOR_STAGING}/tandor-server.service "${unit}")

file(INSTALL ${TANDOR_STAGING}/tandor-server.service
     DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
file(INSTALL ${TANDOR_PACKAGING}/tandor-server.default
     DESTINATION ${sysconfdir}/default RENAME tandor-server)
