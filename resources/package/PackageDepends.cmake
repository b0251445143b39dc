# Run by cpack on the staged package before it packs it: the package depends on what
# dpkg-shlibdeps finds its binaries need, besides what DebianPackage.cmake names. CPack's own run
# of dpkg-shlibdeps would also give the package maintainer scripts calling ldconfig for the
# driver library, needless in its private folder, and dpkg keeps the record of a removed package
# with a postrm until it is purged.
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
file(GLOB_RECURSE binaries LIST_DIRECTORIES false ${staged}/bin/* ${staged}/lib/*)

# dpkg-shlibdeps takes the package's name from a control file in its working folder.
set(work ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
file(REMOVE_RECURSE ${work})
file(WRITE ${work}/debian/control
  "Source: ${CPACK_PACKAGE_NAME}\n\nPackage: ${CPACK_PACKAGE_NAME}\nArchitecture: any\n")
# For the package's architecture: an arm64 package's libraries are the :arm64 packages' ones.
execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
    dpkg-shlibdeps -O ${binaries} WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE substitution ERROR_VARIABLE remarks RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT substitution MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps found no dependencies:\n${remarks}")
endif()
# Each package named once: the CAN plugins' package is the QtSerialBus library's own, which the
# simulator needs already.
set(found ${CMAKE_MATCH_1})
if(NOT found MATCHES "(^|, )${CPACK_DEBIAN_PACKAGE_DEPENDS}( |,|$)")
  set(found "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${found}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${found}")
