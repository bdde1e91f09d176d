# Cross-building for 64-bit Windows with Debian's mingw-w64. The -posix
# compilers are used: Qt and the spooler thread need std::thread.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw64-toolchain.cmake \
#         -DCMAKE_PREFIX_PATH=$VELLOMAR_QT_MINGW -DQT_HOST_PATH=/usr
#
# VELLOMAR_QT_MINGW is the folder of a Qt built for x86_64-w64-mingw32
# (scripts/windows-toolchain.sh makes one); the Linux Qt gives moc, rcc and uic.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELLOMAR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${VELLOMAR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELLOMAR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${VELLOMAR_MINGW_TRIPLE}-windres)
set(CMAKE_AR           /usr/bin/${VELLOMAR_MINGW_TRIPLE}-ar)
set(CMAKE_RANLIB       /usr/bin/${VELLOMAR_MINGW_TRIPLE}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${VELLOMAR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The target's Qt lies outside the compiler's root: search it as well.
if(DEFINED ENV{VELLOMAR_QT_MINGW})
  list(APPEND CMAKE_FIND_ROOT_PATH "$ENV{VELLOMAR_QT_MINGW}")
endif()
if(VELLOMAR_QT_MINGW)
  list(APPEND CMAKE_FIND_ROOT_PATH "${VELLOMAR_QT_MINGW}")
endif()

# Where the runtime DLLs of these compilers lie, for the package: the posix
# thread variants, not the win32 ones of the same names.
set(VELLOMAR_MINGW_RUNTIME_DIRS
    /usr/lib/gcc/${VELLOMAR_MINGW_TRIPLE}/12-posix
    /usr/${VELLOMAR_MINGW_TRIPLE}/lib)
