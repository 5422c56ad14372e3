# The Debian package of the program: `cpack -G DEB` in the build folder (or the `package`
# target) packs what `cmake --install` installs, below /usr.

# The render tool installs beside the program (app/ installs murmova).
include(GNUInstallDirs)
install(TARGETS murmova-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME murmova)
set(CPACK_PACKAGE_CONTACT "Murmova maintainers <maintainers@users.noreply.c-seed-d7a718c6.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voice repetition trainer that plays your phrase back faster")
set(CPACK_PACKAGE_DESCRIPTION
    "Murmova listens to the microphone all the time. When you speak, it records
what you say; when you fall silent, it plays your phrase back several times,
1 to 6 times as fast as you spoke but at the same pitch. Shadowing your own
voice this way trains listening and speaking.

The package also holds murmova-render, which runs the trainer over a sound
file on a simulated sound card and writes what the loudspeaker would play.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries' packages come from the binaries (dpkg-shlibdeps); the interface font
# is read at run time, and a mixer is what the recording-settings button opens. Qt's Wayland
# platform is recommended, not required: without it the window runs through XWayland on a
# Wayland desktop, and an X11 desktop or a virtual display never needs it; apt installs what
# is recommended by default, so Wayland desktops get the native window.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-ipafont-gothic)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pavucontrol, qt6-wayland")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
