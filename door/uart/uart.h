// The UART build of the door layer: the caller's COM port opened as a host serial device.
//
// COMn is /dev/ttyS<n-1>, unless the environment variable DOSCOM<n> names another device
// (DOSCOM1=/dev/ttyUSB0, or a pseudo-terminal). The device is set raw, 8 data bits, no parity,
// one stop bit, no flow control, at the caller's speed; its settings are restored at exit.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "door/door.h"
#include "dos/text.h"

// The supported speed nearest to the caller's baud rate (a tie goes to the faster one, so that
// the port is never slower than the connection).
speed_t UartSpeedFor(int32_t baud);
// The bits per second a speed constant stands for.
long UartSpeedValue(speed_t speed);
// The host device of COM port n.
Text UartDevicePath(int comPort);

// The caller's port, in this order: DOSCOM_NODE<n> for node n (a COM number, or the device
// itself when it is a path), else the COM number of SXDOOR.<node> (byte 1118), else COM1.
// The node's own setting comes first: under an emulator every node's board may call its line
// COM1, which is a different host device for each node.
struct UartPort {
  int com = 0;     // 0: DOSCOM_NODE<n> names the device
  Text device;     // the host device to open
  std::string from;  // which setting chose the port and its device, for the local screen
};
UartPort UartPortFor(const DoorNode& node);
