# Packaging.cmake - the release archive of this build (cpack): what a host developer downloads.
# Windows: Kestro-<version>-win32.zip (or -win64) with the DLL, kestro.exe, kestro.h, kestro.def and
# import libraries for MinGW and for Microsoft's linker at its top. Linux: a .tar.gz of the install tree.
# The kit's own README, for whoever unpacks it, and the examples it points to.
install(FILES ${PROJECT_SOURCE_DIR}/kit/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c ${PROJECT_SOURCE_DIR}/examples/rehearsal.device
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

if(WIN32)
  # Import libraries from the export decorated as a stdcall caller names it (fm_kestro@4 on 32-bit),
  # so that neither linker needs a fix-up; -k keeps the imported name plain, as the DLL exports it.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(export fm_kestro@4)
    set(machine i386)
    set(flavour win32)
  else()
    set(export fm_kestro)
    set(machine i386:x86-64)
    set(flavour win64)
  endif()
  set(import_def ${CMAKE_BINARY_DIR}/kestro-import.def)
  file(WRITE ${import_def} "LIBRARY Kestro.dll\nEXPORTS\n    ${export} @2\n")
  add_custom_command(OUTPUT Kestro.lib libKestro.dll.a
                     COMMAND llvm-dlltool -m ${machine} -k -d ${import_def} -l Kestro.lib
                     COMMAND ${CMAKE_DLLTOOL} -k -d ${import_def} -l libKestro.dll.a
                     DEPENDS ${import_def} VERBATIM)
  add_custom_target(kestro_import_libraries ALL DEPENDS Kestro.lib libKestro.dll.a)
  install(FILES ${CMAKE_BINARY_DIR}/Kestro.lib ${CMAKE_BINARY_DIR}/libKestro.dll.a ${PROJECT_SOURCE_DIR}/src/kestro.def
          DESTINATION .)
  # The 64-bit DLL rides along in the 32-bit archive, in a folder that says what it is.
  set(KESTRO_WIN64_DLL "" CACHE FILEPATH "The 64-bit Kestro.dll to put in the 32-bit archive's 64-bit folder")
  if(KESTRO_WIN64_DLL)
    install(FILES ${KESTRO_WIN64_DLL} DESTINATION 64-bit OPTIONAL)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Kestro-${PROJECT_VERSION}-${flavour})
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME Kestro-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
endif()

# A SHA-256 sum for every file, in the form sha256sum -c reads.
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(REMOVE_ITEM files SHA256SUMS)
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    file(SHA256 "${root}/${file}" hash)
    string(APPEND sums "${hash}  ${file}\n")
  endforeach()
  file(WRITE "${root}/SHA256SUMS" "${sums}")
]])

set(CPACK_PACKAGE_NAME Kestro)
set(CPACK_PACKAGE_VENDOR Kestro)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kestro device library")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
include(CPack)
