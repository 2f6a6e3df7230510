# The system-wide installation and its Debian package. The paths are the ones
# Debian's obs-studio reads its own plug-ins from; `cpack` in the build folder
# makes the package, whose dependencies dpkg-shlibdeps computes from the module.

set(PARLANTA_OBS_PLUGIN_DIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/obs-plugins")
set(PARLANTA_OBS_DATA_DIR "share/obs/obs-plugins/${PROJECT_NAME}")
set(PARLANTA_DOC_DIR "share/doc/${PROJECT_NAME}")
set(PARLANTA_MAINTAINER "Parlanta <support@parlanta.com>")
set(PARLANTA_HOMEPAGE "https://parlanta.com")

# A module is loaded, never run: no execute bit, as for any shared object.
install(TARGETS parlanta-obs LIBRARY DESTINATION ${PARLANTA_OBS_PLUGIN_DIR} PERMISSIONS OWNER_READ OWNER_WRITE
                                                                                        GROUP_READ WORLD_READ)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/ DESTINATION ${PARLANTA_OBS_DATA_DIR})
# The local pipeline, which the plug-in starts for a session on this computer.
# It ships in the plug-in's own package: the two speak a command line and a
# protocol that change together, so one version of each is installed at once.
if(TARGET parlanta-devservice)
  install(TARGETS parlanta-devservice RUNTIME DESTINATION ${PARLANTA_LOCAL_SERVICE_SUBDIR})
endif()

# Debian's copyright file names the licence and points to the system's copy of
# its text rather than repeating it; the licence is read from LICENSE so the
# two cannot drift apart.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE PARLANTA_LICENSE_HEAD LIMIT_COUNT 2)
if(NOT PARLANTA_LICENSE_HEAD MATCHES "GNU GENERAL PUBLIC LICENSE;[ ]*Version 2,")
  message(FATAL_ERROR "LICENSE is not the GNU GPL version 2; update cmake/copyright.in to match it")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${PARLANTA_DOC_DIR})

# Debian wants a compressed changelog beside the copyright file. Its date is
# that of the file holding the version, so that configuring again changes nothing.
file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt PARLANTA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz COMMAND gzip -n -9 -f -k ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_target(parlanta-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${PARLANTA_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT ${PARLANTA_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live captions, translated captions and dubbed speech for OBS Studio")
string(
  CONCAT CPACK_PACKAGE_DESCRIPTION
         "Parlanta streams the speech of one OBS Studio audio source to Parlanta's\n"
         "cloud pipeline and turns what comes back into live captions, in the\n"
         "spoken language or translated, drawn by a caption source of its own per\n"
         "language, and into dubbed speech per language, played through an audio\n"
         "source of its own while the original audio is ducked. It can also send\n"
         "one language as closed captions into the stream and the recording, and\n"
         "write transcript files. A dock in OBS's main window signs the user in,\n"
         "picks the source and the languages, styles the captions and starts and\n"
         "stops a session.\n"
         "Without an account, a session can run on this computer instead: the\n"
         "package carries the local pipeline (speech recognition, translation and\n"
         "voices), which the plug-in starts below OBS's processor priority.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PARLANTA_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "obs-studio (>= 30)")
# The libraries of the module and of the local service come from dpkg-shlibdeps;
# what the service reads or runs besides them (the PocketSphinx model, the
# Apertium pairs and programs, espeak-ng) is recommended: a user of the cloud
# alone can leave it out, a session on this computer then says what is missing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pocketsphinx-en-us, apertium-eng-spa, apertium-eng-cat, espeak-ng")
include(CPack)

if(PARLANTA_BUILD_TESTS)
  add_subdirectory(tests/packaging)
endif()
