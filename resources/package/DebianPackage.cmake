# `make package`: the Debian package build/veille-bus_<version>_<arch>.deb, made by CPack from the
# install rules with the prefix /usr.

# QtSerialBus loads its CAN plugins at run time (the simulator's socketcan channel), so no
# library dependency names their package; on Debian 12 they come in the library's own package.
set(VEILLE_BUS_CANBUS_PLUGINS_PACKAGE libqt6serialbus6)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veille-bus)
set(CPACK_PACKAGE_VERSION ${VEILLE_BUS_PRODUCT_VERSION})
# No mailing address yet: one that cannot be delivered, rather than somebody else's.
set(CPACK_PACKAGE_CONTACT
  "Veille_bus maintainers <maintainers@veille-bus.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watch the NMEA 2000 traffic of an autopilot on a CAN bus")
set(CPACK_PACKAGE_DESCRIPTION
"Veille_bus listens to an autopilot's NMEA 2000 traffic on a CAN bus
(250 kbit/s, 29-bit identifiers, receive only) and shows a live table of at
most seven identifiers (identifier, length, data bytes, period, count), the
vessel heading as a three-digit liquid-crystal readout over the picture of a
heading instrument, and the adapter driver's status after every call.

It reads a real adapter through SocketCAN, a serial slcan adapter (CANable,
USBtin, LAWICEL CANUSB), an NMEA 2000 gateway's RAW lines (Yacht Devices,
Actisense W2K-1) over Wi-Fi, Ethernet or USB, a message gateway (Actisense
NGT-1 or NGX-1, Digital Yacht iKonvert or NavLink2, N2K ASCII), a ShipModul
MiniPlex's $MXPGN sentences, candump lines over TCP, or a remote computer's
SocketCAN interface through socketcand. The package also holds
veille-bus-sim, an autopilot simulator and CAN log player that feeds a virtual
bus, to try the tool without a boat.")

# The architecture built for (DebianBuildFlags.cmake): arm64 in a cross build.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VEILLE_BUS_DEBIAN_ARCHITECTURE})
set(CPACK_DEBIAN_FILE_NAME
  ${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_${VEILLE_BUS_DEBIAN_ARCHITECTURE}.deb)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${VEILLE_BUS_CANBUS_PLUGINS_PACKAGE})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageDepends.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Every file under /etc is a conffile, as Debian's policy has it: the system's settings file.
file(WRITE ${PROJECT_BINARY_DIR}/debian-control/conffiles "/etc/xdg/veille-bus/veille-bus.conf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-control/conffiles)
include(CPack)

# What the package holds, built alone by make package: installing (and so packing) builds
# nothing more, where it would otherwise build every test, benchmark and fuzzer first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(package_contents)
add_dependencies(package_contents veille_bus pcan_usb veille-bus-sim drawn_pictures package_documents)

# Where the package lands, for its tests.
set(VEILLE_BUS_PACKAGE_FILE ${CPACK_PACKAGE_DIRECTORY}/${CPACK_DEBIAN_FILE_NAME})

