# Packaging.cmake - this build's release archive (cpack): one per width, each with a README that lists
# exactly its files. Windows: Kestro-<version>-win32.zip or -win64.zip, everything at its top. Linux:
# Kestro-<version>-linux-<processor>.tar.gz, the install tree. ./package makes all three.
if(WIN32)
  math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(KESTRO_KIT win${bits})
  set(data_dir .)
else()
  set(KESTRO_KIT linux)
  set(data_dir ${CMAKE_INSTALL_DATADIR}/Kestro)
endif()

# The kit's README: kit/README.md with the blocks of the other kits left out. A block begins with
# "<!-- only KIT... -->" and ends with "<!-- all -->"; "<!-- run -->", the mark of a command the
# README test runs, is left out too.
file(STRINGS ${PROJECT_SOURCE_DIR}/kit/README.md lines ENCODING UTF-8)
set(keep ON)
set(readme "")
foreach(line IN LISTS lines)
  if(line MATCHES "^<!-- only (.*) -->$")
    string(REPLACE " " ";" kits "${CMAKE_MATCH_1}")
    set(keep OFF)
    if(KESTRO_KIT IN_LIST kits)
      set(keep ON)
    endif()
  elseif(line STREQUAL "<!-- all -->")
    set(keep ON)
  elseif(line STREQUAL "<!-- run -->")
  elseif(keep)
    string(APPEND readme "${line}\n")
  endif()
endforeach()
string(REPLACE "@VERSION@" "${PROJECT_VERSION}" readme "${readme}")
file(WRITE ${CMAKE_BINARY_DIR}/kit/README.md "${readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/kit/README.md)

install(FILES ${CMAKE_BINARY_DIR}/kit/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c ${PROJECT_SOURCE_DIR}/examples/rehearsal.device
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The bindings beside kestro.h on Windows; the bus tools: the sigrok decoder and the PulseView setup.
if(WIN32)
  set(bindings_dir .)
else()
  set(bindings_dir ${data_dir}/bindings)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/kit/bindings/Kestro.cs ${PROJECT_SOURCE_DIR}/kit/bindings/Kestro.pas
        ${PROJECT_SOURCE_DIR}/kit/bindings/Kestro.bas DESTINATION ${bindings_dir})
install(FILES ${PROJECT_SOURCE_DIR}/decoders/kestro/__init__.py ${PROJECT_SOURCE_DIR}/decoders/kestro/pd.py
        DESTINATION ${data_dir}/decoders/kestro)
install(FILES ${PROJECT_SOURCE_DIR}/docs/kestro.pvs DESTINATION ${data_dir})

if(WIN32)
  # Import libraries from the export decorated as a stdcall caller names it (fm_kestro@4 on 32-bit),
  # so that neither linker needs a fix-up; -k keeps the imported name plain, as the DLL exports it.
  if(bits EQUAL 32)
    set(export fm_kestro@4)
    set(machine i386)
  else()
    set(export fm_kestro)
    set(machine i386:x86-64)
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
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Kestro-${PROJECT_VERSION}-${KESTRO_KIT})
else()
  # pkg-config finds the library wherever the tree was unpacked: its paths are relative to the .pc file.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kestro.pc.in ${CMAKE_BINARY_DIR}/kestro.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/kestro.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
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
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Byte-identical archives from one commit, by ./package and ./check alike, in any clone.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ReproducibleArchive.cmake)
set(CPACK_KESTRO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)
