# Run by CPack once the packages are made (CPACK_POST_BUILD_SCRIPTS): each is made again by
# dpkg-deb from its own files, as Debian's tools make packages.
# - CPack writes the members of a package's archive with the modes of the files it made them
#   from, which follow the umask; dpkg-deb writes them with fixed modes. Every file of the tree
#   is given its mode again too, 0755 for a folder and what a user may run, 0644 for the rest,
#   as unpacking it by a user other than root applies the umask.
# - The package of a shared library loses the maintainer scripts that CPack gives it, which
#   call ldconfig, where Debian's policy has the package's trigger of ldconfig (its triggers
#   file, which the package carries) do that instead.
# With SOURCE_DATE_EPOCH set, dpkg-deb dates every member by it, so that the packages of a
# commit are the same bytes wherever and under whatever umask they are built.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/remade)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  if(package MATCHES "/libhistogram[0-9]+_[^/]*\\.deb$")
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  endif()
  execute_process(COMMAND chmod -R u=rwX,go=rX ${tree} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
