# Installation (cmake --install) and the Debian package (cpack -G DEB, or the "package" target).
include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(tandor_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(tandor_staging ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${tandor_staging})

# The Debian changelog's first entry is the one place that names the version and the maintainer.
file(STRINGS ${tandor_packaging}/changelog tandor_changelog)
list(GET tandor_changelog 0 tandor_changelog_head)
if(NOT tandor_changelog_head MATCHES "^tandor-server \\(([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog: no version in its first line")
endif()
set(tandor_version ${CMAKE_MATCH_1})
foreach(line IN LISTS tandor_changelog)
  if(line MATCHES "^ -- (.+>)  ")
    set(tandor_maintainer ${CMAKE_MATCH_1})
    break()
  endif()
endforeach()

# The manual page is made from the server's own help text, so the two cannot drift apart.
# Debian installs manual pages and changelogs compressed, without a time stamp (-n).
set(tandor_man ${tandor_staging}/tandor-server.1)
add_custom_command(
  OUTPUT ${tandor_man} ${tandor_man}.gz
  COMMAND Python3::Interpreter ${tandor_packaging}/make_manpage.py $<TARGET_FILE:tandor-server>
          ${tandor_version} ${tandor_man}
  DEPENDS tandor-server ${tandor_packaging}/make_manpage.py
  COMMENT "Writing the manual page from tandor-server --help"
  VERBATIM)
add_custom_command(
  OUTPUT ${tandor_staging}/changelog.gz
  COMMAND gzip -9n -c ${tandor_packaging}/changelog > ${tandor_staging}/changelog.gz
  DEPENDS ${tandor_packaging}/changelog)
add_custom_target(tandor_docs ALL DEPENDS ${tandor_man}.gz ${tandor_staging}/changelog.gz)

install(TARGETS tandor-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${tandor_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md ${tandor_packaging}/copyright ${tandor_staging}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(CODE "set(TANDOR_PACKAGING \"${tandor_packaging}\")
set(TANDOR_STAGING \"${tandor_staging}\")
set(TANDOR_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(TANDOR_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_service.cmake)

file(WRITE ${tandor_staging}/conffiles "/etc/default/tandor-server\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tandor-server)
set(CPACK_PACKAGE_VERSION ${tandor_version})
set(CPACK_PACKAGE_CONTACT ${tandor_maintainer})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "REST server of the orvex-lumatrix-interfaces API")
set(CPACK_PACKAGE_DESCRIPTION
    "A stand-alone network server that offers the interface-management data of an\n"
    "optical transport device (physical management ports, logical IP interfaces,\n"
    "IPv4 static routes) as a REST API described by an embedded OpenAPI 2.0\n"
    "document. It serves on any mix of a Unix socket, HTTP and HTTPS (HTTP/2 by\n"
    "ALPN, optional mutual TLS) and comes with a hardened systemd unit.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# kill, for the unit's ExecReload.
set(CPACK_DEBIAN_PACKAGE_DEPENDS procps)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${tandor_packaging}/postinst ${tandor_packaging}/prerm
                                       ${tandor_packaging}/postrm ${tandor_staging}/conffiles)
include(CPack)
