# Debian's build flags for the architecture built for, as dpkg-buildflags gives them with all
# hardening on: fortify, the stack protector, read-only relocations bound at load (relro,
# bindnow) and, as the compiler's default, position-independent executables. They apply to
# everything built, since the suite tests the very binaries the package holds. The optimisation
# and debugging options stay the build type's.
execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
  OUTPUT_VARIABLE VEILLE_BUS_DEBIAN_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)

function(debian_build_flags kind result)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${VEILLE_BUS_DEBIAN_ARCHITECTURE}
      DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9s]?)$")
  set(${result} ${flags} PARENT_SCOPE)
endfunction()

debian_build_flags(CPPFLAGS preprocessor_flags)
debian_build_flags(CXXFLAGS compiler_flags)
debian_build_flags(LDFLAGS linker_flags)
add_compile_options(${preprocessor_flags} ${compiler_flags})
add_link_options(${linker_flags})
