// The UART build of the door layer: the caller's COM port opened as a host serial device.
//
// COMn is /dev/ttyS<n-1>, unless the environment variable DOSCOM<n> names another device
// (DOSCOM1=/dev/ttyUSB0, or a pseudo-terminal). The device is set raw, 8 data bits, no parity,
// one stop bit, no flow control, at the caller's speed; its settings are restored at exit.
#pragma once

#include <termios.h>

#include <cstdint>

#include "dos/text.h"

// The supported speed nearest to the caller's baud rate (a tie goes to the faster one, so that
// the port is never slower than the connection).
speed_t UartSpeedFor(int32_t baud);
// The bits per second a speed constant stands for.
long UartSpeedValue(speed_t speed);
// The host device of COM port n.
Text UartDevicePath(int comPort);
