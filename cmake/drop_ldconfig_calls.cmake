# Run by CPack once the packages are made (CPACK_POST_BUILD_SCRIPTS). CPack gives the package of
# a shared library maintainer scripts that call ldconfig, where Debian's policy has the
# package's trigger of ldconfig (its triggers file, which the package carries) do that instead:
# the scripts are taken out of it, and the package is made again from the same files.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "/libhistogram[0-9]+_[^/]*\\.deb$")
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/without-ldconfig-calls)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b ${tree} ${package}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
  endif()
endforeach()
